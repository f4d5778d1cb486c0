/*
 * Keeps one flag per thread; each disabler saves it, sets it and later puts the saved value back,
 * so nested ones must be destroyed in reverse order.
 */
#include "ESS/ExceptionStackTraceScopedDisabler.h"

namespace ESS {

namespace {

thread_local bool t_disabled = false;

}  // namespace

ExceptionStackTraceScopedDisabler::ExceptionStackTraceScopedDisabler() : m_saved(t_disabled) { t_disabled = true; }

ExceptionStackTraceScopedDisabler::~ExceptionStackTraceScopedDisabler() { t_disabled = m_saved; }

bool ExceptionStackTraceScopedDisabler::IsActive() { return t_disabled; }

}  // namespace ESS
