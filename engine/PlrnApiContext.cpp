#include "PlrnApiContext.h"

#include "PlrnProcessObject.h"

namespace plrn {

namespace {
// Lives until unload; destroyed after every other process object.
ProcessObject<CPlrnApiContext>& ContextHolder() {
    static ProcessObject<CPlrnApiContext> holder;
    return holder;
}
}  // namespace

CPlrnApiContext* CPlrnApiContext::GetInstance() {
    return ContextHolder().Get([] { return new CPlrnApiContext(); });
}

}  // namespace plrn
