/*
 * Holds the one section object that all callers of VdiCfg() share.
 */
#include "VdiCommon/VdiCfgSection.h"

namespace VdiCommon {

namespace {

const AppUtils::CfgExtSect<VdiCfgSection> g_vdiCfg;

}  // namespace

const AppUtils::CfgExtSect<VdiCfgSection>& VdiCfg() { return g_vdiCfg; }

}  // namespace VdiCommon
