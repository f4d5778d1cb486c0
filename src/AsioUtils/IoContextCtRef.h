#pragma once

#include "Utils/CtRefHost.h"

namespace boost::asio {
class io_context;
}

namespace AsioUtils {

// The post function of a cross-thread reference host owned by an I/O context: posts the
// closure into the context (never runs it inline) and returns at once.
Utils::CtRefImpl::PostFn PostToContext(boost::asio::io_context& context);

}  // namespace AsioUtils

// A host made from an I/O context must be made on the context's thread.
template <>
struct Utils::CtRefImpl::PostProvider<boost::asio::io_context> {
    static PostFn Make(boost::asio::io_context& context) { return AsioUtils::PostToContext(context); }
};
