/*
 * A process-wide fake of the device library. Each export is bound to a thunk that forwards its
 * name and arguments to the singleton's dispatch. install waits for earlier calls, resets the
 * records and installs that table. The readers wait the same way, so they see calls windows have
 * already handed over. Texts handed out are calloc'd and tracked until released or reset.
 */
#include "FakeKvtm.h"

#include <cstring>

#include "app/core/DeviceCalls.h"

namespace plrn::test {
namespace {

template <const char* Name, class Fn>
struct Thunk;

template <const char* Name, class R, class... A>
struct Thunk<Name, R (*)(A...)> {
    static R call(A... args) { return FakeKvtm::instance().template dispatch<R, A...>(Name, args...); }
};

// A string literal cannot be a template argument, but a named char array can.
#define FAKE_NAME(name) constexpr char kName_##name[] = #name;
PLRN_KVTM_EXPORTS(FAKE_NAME)
#undef FAKE_NAME

KvtmApi fakeTable() {
    KvtmApi table;
// decltype of the real declaration makes a signature mismatch fail to compile.
#define FAKE_BIND(name) table.name = &Thunk<kName_##name, decltype(&::name)>::call;
    PLRN_KVTM_EXPORTS(FAKE_BIND)
#undef FAKE_BIND
    return table;
}

}  // namespace

FakeKvtm& FakeKvtm::instance() {
    static FakeKvtm fake;
    return fake;
}

void FakeKvtm::install() {
    // A call an earlier test's window gave goes to that test's fake, not
    // into this test's log.
    deviceCalls().waitMade(10000);
    reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread calling install is taken as the GUI thread.
        m_guiThread = std::this_thread::get_id();
    }
    installKvtm(fakeTable());
}

void FakeKvtm::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_names.clear();
    m_guiCalls.clear();
    m_handlers.clear();
    m_scripts.clear();
    m_scriptPos.clear();
    // Texts are calloc'd by text, so they are freed here.
    for (void* t : m_texts) std::free(t);
    m_texts.clear();
}

void FakeKvtm::script(const std::string& name, std::vector<long long> answers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[name] = std::move(answers);
    // Replacing a script restarts it at its first answer.
    m_scriptPos[name] = 0;
}

std::vector<std::string> FakeKvtm::calls() const {
    // Waits up to 10 s for calls already handed over to be made before reading.
    deviceCalls().waitMade(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakeKvtm::names() const {
    deviceCalls().waitMade(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

int FakeKvtm::count(const std::string& name) const {
    deviceCalls().waitMade(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& call : m_names)
        if (call == name) ++n;
    return n;
}

void FakeKvtm::clearCalls() {
    deviceCalls().waitMade(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_names.clear();
}

// Unlike the other readers, this does not wait for pending calls.
std::vector<std::string> FakeKvtm::callsOnGuiThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_guiCalls;
}

char* FakeKvtm::text(const std::string& s) {
    // calloc zeroes size+1 bytes, so the copy is always terminated; an empty string yields a lone
    // NUL.
    char* copy = static_cast<char*>(std::calloc(s.size() + 1, 1));
    std::memcpy(copy, s.data(), s.size());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.insert(copy);
    return copy;
}

int FakeKvtm::outstandingTexts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_texts.size());
}

bool FakeKvtm::releaseText(void* text) {
    // A null or unknown pointer returns false, so a second release is reported instead of freed
    // twice.
    if (!text) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(text);
    if (it == m_texts.end()) return false;
    std::free(*it);
    m_texts.erase(it);
    return true;
}

}  // namespace plrn::test
