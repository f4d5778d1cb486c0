/*
 * Turns an I/O context into a callable that queues closures on it.
 */
#include "AsioUtils/IoContextCtRef.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ESS/Assert.h"

namespace AsioUtils {

Utils::CtRefImpl::PostFn PostToContext(boost::asio::io_context& context) {
    boost::asio::io_context* pContext = &context;
    // Captures a bare pointer: the context must outlive every call.
    return [pContext](Utils::CtRefImpl::Closure fn) {
        ESS_ASSERT(fn);
        boost::asio::post(*pContext, std::move(fn));
    };
}

}  // namespace AsioUtils
