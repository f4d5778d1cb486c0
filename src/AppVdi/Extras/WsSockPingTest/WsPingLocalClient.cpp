#include "AppVdi/Extras/WsSockPingTest/WsPingLocalClient.h"

#include "AppVdi/Extras/WsSockPingTest/WsPingClient.h"

namespace AppVdi::Extras::WsPing {

namespace {

iCore::ThreadRunnerFuncProfile Profile() {
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "WsPingClient");
    profile.m_priority = Platform::Thread::Priority::BelowNormal;
    return profile;
}

}  // namespace

// The client is owned by its thread, which its connection's end stops (Client).
LocalClient::LocalClient(int port) : m_runner(Profile(), [port](iCore::MsgThread&) { new Client(port); }) {}

}  // namespace AppVdi::Extras::WsPing
