#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "MediaBridgeControl/MbcTransport.h"
#include "VdiCommon/VdiInfo.h"

namespace VelorinVdi::Common {

// What a transport factory of the channel leg gives back.
struct TranspResult {
    boost::optional<VdiCommon::VdiInfo> m_vdiInfo;  // when the factory detected a session
    boost::shared_ptr<MediaBridgeControl::IMbcTransp> m_transp;  // empty when none could be made
};

}  // namespace VelorinVdi::Common
