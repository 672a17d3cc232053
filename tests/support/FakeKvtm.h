// A fake device library for tests of the program: an export table whose
// entries log each call ("Name(arg,arg)") and answer from a script or a
// handler. Thread-safe: the program calls it from its helper threads.
//
//   FakeKvtm& fake = FakeKvtm::instance();
//   fake.install();                                   // fresh script and log
//   fake.script("InitDll", {4115, 4115, 0});          // one answer per call, the last repeats
//   FAKE_ON(fake, GetDevType, [](unsigned, unsigned* t) { *t = 22; return 0; });
//   EXPECT_EQ(fake.count("UnInitDll"), 1);
//
// Without a script or handler an export answers 0, true or a null pointer;
// the text releases free the texts made by text(). The program's GUI thread
// never calls the library: callsOnGuiThread() lists the calls made on the
// thread that installed the fake (the test's, which runs the windows).
#pragma once

#include <algorithm>
#include <any>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/core/KvtmApi.h"

namespace plrn::test {

class FakeKvtm {
public:
    static FakeKvtm& instance();

    // Waits for the calls the windows gave before to be made, then clears
    // scripts, handlers and the log and installs the fake's table.
    void install();
    void reset();

    void script(const std::string& name, std::vector<long long> answers);
    template <class Fn, class F>
    void on(const std::string& name, F handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers[name] = HandlerOf<Fn>(std::move(handler));
    }

    // The log. Each read first waits for the calls the windows have given
    // to be made (they are made off the GUI thread, in order); the answers
    // reach the windows only through the event loop (settleDeviceCalls).
    std::vector<std::string> calls() const;  // "Name(args)" in call order
    std::vector<std::string> names() const;  // names in call order
    int count(const std::string& name) const;
    void clearCalls();
    // "Name(args)" of the calls made on the thread that called install()
    // (clearCalls keeps them).
    std::vector<std::string> callsOnGuiThread() const;

    // A heap copy of s, counted until a Free... export releases it.
    char* text(const std::string& s);
    int outstandingTexts() const;

    template <class R, class... A>
    R dispatch(const char* name, A... args);

private:
    template <class Fn>
    struct Handler;
    template <class R, class... A>
    struct Handler<R (*)(A...)> {
        using type = std::function<R(A...)>;
    };
    template <class Fn>
    using HandlerOf = typename Handler<Fn>::type;

    template <class T>
    static std::string format(T value) {
        if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            return value ? "\"" + std::string(value) + "\"" : std::string("null");
        } else if constexpr (std::is_pointer_v<T>) {
            return value ? "*" : "null";
        } else {
            std::ostringstream out;
            out << +value;
            return out.str();
        }
    }
    bool releaseText(void* text);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_names;
    std::vector<std::string> m_guiCalls;  // kept by clearCalls
    std::thread::id m_guiThread;
    std::map<std::string, std::any> m_handlers;
    std::map<std::string, std::vector<long long>> m_scripts;
    std::map<std::string, std::size_t> m_scriptPos;
    std::set<void*> m_texts;
};

template <class R, class... A>
R FakeKvtm::dispatch(const char* name, A... args) {
    std::function<R(A...)> handler;
    long long scripted = 0;
    bool haveScript = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string call = std::string(name) + "(";
        bool first = true;
        ((call += (first ? "" : ",") + format(args), first = false), ...);
        m_calls.push_back(call + ")");
        m_names.emplace_back(name);
        if (std::this_thread::get_id() == m_guiThread) m_guiCalls.push_back(m_calls.back());
        auto h = m_handlers.find(name);
        if (h != m_handlers.end()) handler = *std::any_cast<std::function<R(A...)>>(&h->second);
        auto s = m_scripts.find(name);
        if (!handler && s != m_scripts.end() && !s->second.empty()) {
            std::size_t& pos = m_scriptPos[name];
            scripted = s->second[std::min(pos, s->second.size() - 1)];
            if (pos < s->second.size()) ++pos;
            haveScript = true;
        }
    }
    if (handler) return handler(args...);
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_same_v<R, bool>) {
        return haveScript ? scripted != 0 : true;
    } else {
        if constexpr (sizeof...(A) == 1) {
            // FreeFPGAString, FreeSerialNumberStr, ...: release a text made by text().
            if constexpr (std::is_same_v<std::tuple_element_t<0, std::tuple<A...>>, char*>) {
                if (!haveScript) releaseText(std::get<0>(std::forward_as_tuple(args...)));
            }
        }
        return haveScript ? R(scripted) : R(0);
    }
}

}  // namespace plrn::test

#define FAKE_ON(fake, name, ...) (fake).on<decltype(&::name)>(#name, __VA_ARGS__)
