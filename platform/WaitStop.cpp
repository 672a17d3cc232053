/*
 * A thread-local pointer holds each thread's stop in scope; Scope saves and restores the previous
 * one, so scopes nest.
 */
#include "WaitStop.h"

namespace plrn {

namespace {
thread_local const WaitStop* t_pCurrentStop = nullptr;
}  // namespace

const WaitStop* WaitStop::Current() { return t_pCurrentStop; }

WaitStop::Scope::Scope(const WaitStop& stop) : m_pPrevious(t_pCurrentStop) { t_pCurrentStop = &stop; }

WaitStop::Scope::~Scope() { t_pCurrentStop = m_pPrevious; }

}  // namespace plrn
