# cmake -DSRC=<file> -DDST=<file> -P CopyConfigOnce.cmake: puts the shipped configuration
# next to the executable unless one is there (a user's own is kept), readable by all and
# writable by its owner only: the configuration's trust check refuses a file others can write.
if(NOT EXISTS "${DST}")
    get_filename_component(dir "${DST}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${SRC}" "${DST}")
    file(CHMOD "${DST}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
