/*
 * Keeps the times and flags a receive loop reports and turns them, at each Look, into an ask, a
 * probe or a failure with its reason. How the instrument treats asks while streaming is learnt
 * once into the atomic m_Answers, as Yes by Replied or No by Heard; Begin resets everything else
 * per receive but keeps that. Once Yes, silence since the last byte or answer decides; otherwise
 * an unanswered probe or an open command does.
 */
#include "PlrnUsbQuietWatch.h"

#include <algorithm>

namespace plrn {

void CPlrnUsbQuietWatch::Begin(Clock::time_point now, Ms bound, Ms probeAnswer) {
    m_Bound = bound;
    m_ProbeAnswer = probeAnswer;
    m_Heard = now;
    m_BusBack = now;
    // Backdated by kReaskMs so AskToLearn allows an ask at the first look.
    m_Asked = now - kReaskMs;
    m_bRunning = false;
    m_bProbing = false;
    m_bCommandOpen = false;
    m_bLearning = false;
    m_CaughtUp = now;
}

void CPlrnUsbQuietWatch::BusAnswered(Clock::time_point now) {
    m_BusBack = now;
    m_bProbing = false;
}

bool CPlrnUsbQuietWatch::Replied(Clock::time_point now, std::uint32_t replies, bool afterEnd) {
    // No replies: nothing counts as heard and the learning state stays.
    if (replies == 0) return false;
    m_Heard = now;
    const bool learnt = m_bLearning && m_bRunning && !afterEnd && Learned() == Answers::Unknown;
    // Any reply ends the pending ask, even one behind the end word that teaches nothing.
    m_bLearning = false;
    if (learnt) m_Answers.store(Answers::Yes, std::memory_order_release);
    return learnt;
}

bool CPlrnUsbQuietWatch::Heard(Clock::time_point now, bool running, bool delivered, Clock::time_point begun) {
    m_Heard = now;
    m_bRunning = running;
    m_bCommandOpen = false;
    // The stream went on for a while after the instrument took the read
    // (these bytes left it later than that), and no reply came before them.
    const Clock::time_point sentAfter = std::max(begun, m_CaughtUp);
    if (!m_bLearning || !delivered || sentAfter - m_Asked < kAnswerWithinMs || Learned() != Answers::Unknown)
        return false;
    m_bLearning = false;
    m_Answers.store(Answers::No, std::memory_order_release);
    return true;
}

void CPlrnUsbQuietWatch::Alive(Clock::time_point now) {
    m_Heard = now;
    m_BusBack = now;
    // Not the instrument's silence: a command's wait starts again.
    if (m_bCommandOpen) m_Commanded = std::max(m_Commanded, now);
}

void CPlrnUsbQuietWatch::Asked(Clock::time_point now) {
    m_Asked = now;
    // Only an ask sent while streaming teaches, and once Yes there is nothing left to learn.
    if (Learned() != Answers::Yes && m_bRunning) m_bLearning = true;
}

void CPlrnUsbQuietWatch::Commanded(Clock::time_point at) {
    m_Commanded = at;
    // Seen late (at a look after the bytes that answered it): answered.
    m_bCommandOpen = at > m_Heard;
}

bool CPlrnUsbQuietWatch::AskToLearn(Clock::time_point now, std::uint32_t open) const {
    return Learned() == Answers::Unknown && m_bRunning && open == 0 && now - m_Asked >= kReaskMs;
}

CPlrnUsbQuietWatch::Step CPlrnUsbQuietWatch::Look(Clock::time_point now, std::uint32_t open) {
    Step step;
    m_CaughtUp = now;
    const Answers answers = Learned();
    if (answers == Answers::Yes) {
        // Example with bound 4000 and last byte at 0: a look at 600 with no open ask asks; at 1200
        // with that ask open, none; at 1600 it asks again; at 4000 it fails.
        if (now - m_Heard >= m_Bound) {
            step.fail = true;
            step.why = "asked, for " + std::to_string(MsSince(m_Heard, now)) + " ms it sent nothing back";
            return step;
        }
        step.ask = now - m_Heard >= kQuietProbeMs && (open == 0 || now - m_Asked >= kReaskMs);
        return step;
    }
    // Judged by its bus.
    if (m_bProbing && now - m_ProbeSent >= m_ProbeAnswer) {
        step.fail = true;
        step.why = "the cancel of a quiet transfer went unanswered for " +
                   std::to_string(MsSince(m_ProbeSent, now)) + " ms";
        return step;
    }
    if (m_bCommandOpen && now - m_Commanded >= m_Bound) {
        step.fail = true;
        step.why = "it took a command and sent nothing back for " +
                   std::to_string(MsSince(m_Commanded, now)) + " ms";
        return step;
    }
    // Quiet counts from the later of the bus answer and the last byte; only one probe runs at a
    // time, until BusAnswered clears m_bProbing.
    if (!m_bProbing && now - std::max(m_BusBack, m_Heard) >= kQuietProbeMs) {
        step.probe = true;
        m_bProbing = true;
        m_ProbeSent = now;
    }
    // Not learnt yet: an ask while the stream runs will tell.
    step.ask = AskToLearn(now, open);
    return step;
}

}  // namespace plrn
