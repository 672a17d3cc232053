// How long the window's thread is held by the instrument's settings file:
// the main window set up for an instrument (against the fake export table)
// whose "<serial>.ini" is a few bytes, or 15 MB (136,000 keys of about 110
// bytes beside the folders), and then a folder typed key by key into the
// TTTR window's save-folder field (each key a change of the file), then
// fifteen pairs of a typed key followed at once by a threshold committed on
// the device-parameter page (a change of the small "AutoSave.ini", whose
// save the window's thread waits for), then the close. A timer on the
// window's thread ticks every 20 ms; the longest gap between two ticks,
// less the time the thread waited for a processor, is the longest hold.
// Reported per file: the longest hold during the set-up, while typing and
// over the pairs, the start's time, the close's time until every save was
// made and how often it wrote the instrument's file, and the large file's
// holds against the small one's (ratio). Goal: no hold of the pairs above
// 250 ms, and the close writes the file at most once.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "GuiHoldProbe.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/core/IniFile.h"
#include "app/core/RegularFile.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

using plrn::test::FakeKvtm;

QByteArray instrumentFile(const QString& data, bool large) {
    const QByteArray d = QFile::encodeName(data);
    QByteArray bytes = "[T1_PATH]\nPATH=" + d + "/t1\n[CO_PATH]\nPATH=" + d + "/co\n[TTTR_PATH]\nPATH=" + d +
                       "/tttr\n[ITTR_PATH]\nPATH=" + d + "/ittr\n";
    if (!large) return bytes;
    bytes += "[PADDING]\n";
    for (int n = 0; bytes.size() < 15 * 1000 * 1000; ++n)
        bytes += "KEY" + QByteArray::number(n) + '=' + QByteArray::number(n).rightJustified(100, 'x') + '\n';
    return bytes;
}

struct Holds {
    double startMs = 0;      // the longest hold during the set-up
    double typingMs = 0;     // the longest hold while typing
    double pairsMs = 0;      // the longest hold over the pairs of a key and a threshold
    double startTookMs = 0;  // from the window's show to its set-up's writes made
    double closeTookMs = 0;  // from the close to every save made
    int closeWrites = 0;     // writes of the instrument's file after the close
    bool rewritten = false;  // the start wrote the file (another inode)
};

// Counts the writes of one file (its renames into place).
class WriteCount {
public:
    explicit WriteCount(const QString& path) : m_path(path) {
        regularfile::setBeforeRename([this](const QString&, const QString& target) {
            if (target == m_path) ++m_count;
        });
    }
    ~WriteCount() { regularfile::setBeforeRename({}); }
    int count() const { return m_count.load(); }
    void reset() { m_count = 0; }

private:
    const QString m_path;
    std::atomic<int> m_count{0};
};

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// One window's start and typing with the file given.
Holds measure(bool large) {
    Holds out;
    QTemporaryDir app;
    QTemporaryDir home;
    plrn::test::ScopedEnv env;
    env.set(kAppFolderVariable, QFile::encodeName(app.path()));
    env.set("HOME", QFile::encodeName(home.path()));
    const QString data = app.path() + "/data";
    QFile file(app.path() + "/4242.ini");
    if (!file.open(QIODevice::WriteOnly) || file.write(instrumentFile(data, large)) < 0) return out;
    file.close();
    const ino_t before = inodeOf(file.fileName());

    FakeKvtm& fake = FakeKvtm::instance();
    fake.install();
    devInfoList.clear();
    fake.script("InitDll", {4115});
    FAKE_ON(fake, GetDevType, [](unsigned, unsigned* t) {
        *t = 0x5040;
        return 0;
    });
    FAKE_ON(fake, GetBoardConn, [](unsigned, int board) { return board == 0; });
    FAKE_ON(fake, GetSerialNumber, [&fake](int) { return fake.text("4242"); });
    FAKE_ON(fake, GetPartNumber, [&fake](unsigned) { return fake.text("17"); });

    QElapsedTimer clock;
    clock.start();
    auto* window = new MainPageWnd;
    window->show();
    {
        plrn::test::GuiHoldProbe probe;
        window->onCheckFpgaStatus();
        plrn::test::settleDeviceCalls(60000);
        plrn::test::spinUntil([window] { return window->form()->pushButtonStart->isEnabled(); }, 60000);
        plrn::test::spinFor(100);
        plrn::test::spinUntil([] { return inifile::writesDone(); }, 60000);
        out.startMs = double(probe.longestMs());
        out.startTookMs = double(clock.elapsed());
    }
    window->stopBackgroundWork();
    out.rewritten = inodeOf(file.fileName()) != before;

    // A folder typed key by key, about 8 keys a second.
    QLineEdit* field = window->findChild<TTTRStartWnd*>()->form()->lineEditSavePath;
    field->setFocus();
    field->end(false);
    {
        plrn::test::GuiHoldProbe probe;
        for (char key : std::string("/typed_folder")) {
            QTest::keyClick(field, key);
            plrn::test::spinFor(120);
        }
        plrn::test::spinUntil([] { return inifile::writesDone(); }, 60000);
        plrn::test::spinFor(100);
        out.typingMs = double(probe.longestMs());
    }

    // A key typed, and at once a threshold committed on the device-parameter
    // page: fifteen pairs, a few a second.
    QWidget* row = window->findChild<DevParamWnd*>()->stopRow(0);
    QLineEdit* threshold = row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
    if (threshold) {
        plrn::test::GuiHoldProbe probe;
        for (int pair = 0; pair < 15; ++pair) {
            QTest::keyClick(field, char('a' + pair));
            threshold->setText(QString::number(100 + pair));
            QTest::keyClick(threshold, Qt::Key_Return);
            plrn::test::spinFor(300);
        }
        plrn::test::spinUntil([] { return inifile::writesDone(); }, 60000);
        plrn::test::spinFor(100);
        out.pairsMs = double(probe.longestMs());
    }

    // The close, right after a few keys (a save of the file on its way):
    // until every save was made.
    WriteCount writes(file.fileName());
    for (char key : std::string("xyz")) {
        QTest::keyClick(field, key);
        plrn::test::spinFor(30);
    }
    writes.reset();
    QElapsedTimer closing;
    closing.start();
    window->close();
    delete window;
    plrn::test::spinUntil([] { return inifile::writesDone(); }, 60000);
    out.closeTookMs = double(closing.elapsed());
    out.closeWrites = writes.count();
    devInfoList.clear();
    return out;
}

std::map<bool, Holds>& results() {
    static std::map<bool, Holds> r;
    return r;
}

void BM_WindowThreadHold(benchmark::State& state) {
    const bool large = state.range(0) != 0;
    // The program's first window pays for what every later one reuses
    // (fonts, styles): a window with the small file comes up once first.
    static const bool warm = (measure(false), true);
    (void)warm;
    Holds holds;
    for (auto _ : state) {
        holds = measure(large);
        state.SetIterationTime(holds.startTookMs / 1000.0);
    }
    results()[large] = holds;
    state.counters["start_hold_ms"] = holds.startMs;
    state.counters["typing_hold_ms"] = holds.typingMs;
    state.counters["pairs_hold_ms"] = holds.pairsMs;
    state.counters["start_ms"] = holds.startTookMs;
    state.counters["close_ms"] = holds.closeTookMs;
    state.counters["close_writes"] = holds.closeWrites;
    state.counters["rewritten_at_start"] = holds.rewritten ? 1 : 0;
    if (large && results().count(false)) {
        const Holds& small = results()[false];
        state.counters["start_hold_vs_small"] = small.startMs > 0 ? holds.startMs / small.startMs : 0;
        state.counters["typing_hold_vs_small"] = small.typingMs > 0 ? holds.typingMs / small.typingMs : 0;
        state.counters["pairs_hold_vs_small"] = small.pairsMs > 0 ? holds.pairsMs / small.pairsMs : 0;
    }
    state.SetLabel(large ? "15 MB settings file" : "small settings file");
}
BENCHMARK(BM_WindowThreadHold)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& r = results();
    if (r.count(false) && r.count(true)) {
        const Holds& large = r.at(true);
        const Holds& small = r.at(false);
        std::printf(
            "longest hold of the window's thread: start %.0f ms (small file %.0f ms), typing %.0f ms "
            "(small file %.0f ms)\n",
            large.startMs, small.startMs, large.typingMs, small.typingMs);
        const double goalMs = 250;
        std::printf(
            "a typed key and a threshold at once: longest hold %.0f ms (small file %.0f ms, ratio %.2fx), "
            "goal <= %.0f ms: %s\n",
            large.pairsMs, small.pairsMs, small.pairsMs > 0 ? large.pairsMs / small.pairsMs : 0.0, goalMs,
            large.pairsMs <= goalMs ? "met" : "NOT met");
        std::printf(
            "the close: every save made after %.0f ms (small file %.0f ms), the instrument's file written "
            "%d times (small file %d), goal at most once: %s\n",
            large.closeTookMs, small.closeTookMs, large.closeWrites, small.closeWrites,
            large.closeWrites <= 1 ? "met" : "NOT met");
    }
    return 0;
}
