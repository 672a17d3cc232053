// The program's settings files (plain-text INI reader and writer of
// app/core/IniFile.h) against Qt's own INI format on the same files: opening
// a configuration as the program saves it (about 160 keys) and reading every
// key, the same for a file of 1 MiB, and writing a configuration. Each read
// gives the file a new modification time first, so that Qt reads it again
// instead of answering from what it kept of the path. Wall-clock; ratios
// against Qt's format measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "../format/RatioReporter.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"

namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// A configuration as the program writes it: the left panel, the TTTR and
// ITTR groups, the coincidence groups and the device-parameter groups of a
// sixteen-channel instrument; `copies` of it under numbered group names.
QSettings::SettingsMap configuration(int copies) {
    QSettings::SettingsMap map;
    for (int copy = 0; copy < copies; ++copy) {
        const QString suffix = copy == 0 ? QString() : QString::number(copy);
        auto put = [&](const QString& group, const QString& key, const QVariant& value) {
            map.insert(group + suffix + QLatin1Char('/') + key, value);
        };
        const char* left[] = {"TAB_INDEX", "BIN_RES", "GATE_SEL", "T1_X_AUTO", "T1_Y_AUTO"};
        for (const char* key : left) put(QStringLiteral("LeftParam"), QLatin1String(key), 1);
        const char* doubles[] = {"BIN_NUM",       "SYNC_BACKWARD", "T1_SINGLE_TIME",
                                 "T1_TOTAL_TIME", "T1_LOOP_TIME",  "T1_X_MAX",
                                 "T1_X_MIN",      "GATE_DELAY",    "GATE_WIDTH"};
        for (const char* key : doubles) put(QStringLiteral("LeftParam"), QLatin1String(key), 12.5);
        put(QStringLiteral("LeftParam"), QStringLiteral("T1_SAVE_PATH"),
            QStringLiteral("/home/user/数据/t1"));
        for (int n = 1; n <= 16; ++n)
            put(QStringLiteral("LeftParam"), QStringLiteral("CH%1_DELAY").arg(n), -8.5 + n);
        for (const char* group : {"TTTRParam", "ITTRParam"}) {
            const QString g = QLatin1String(group);
            const QString p = g.left(4) + QLatin1Char('_');
            put(g, p + QStringLiteral("RUNMODE"), 2);
            put(g, p + QStringLiteral("PATH"), QStringLiteral("/home/user/pelorin"));
            put(g, p + QStringLiteral("FILENAME"), QStringLiteral("run, one"));
            put(g, p + QStringLiteral("CUT"), true);
            put(g, p + QStringLiteral("TIMES"), 0.5f);
            put(g, p + QStringLiteral("EVENTS"), qulonglong(5000));
        }
        put(QStringLiteral("CoParam"), QStringLiteral("CO_WINDOW_WIDTH"), 2.5);
        put(QStringLiteral("CoParam"), QStringLiteral("CO_SAVE_PATH"), QStringLiteral("/home/user/co"));
        for (int k = 1; k <= 12; ++k)
            put(QStringLiteral("CoStrategy"), QStringLiteral("STRATEGY_%1").arg(k), QVariantList{0, 2, 5, 7});
        for (const char* stage : {"THRESHOLD", "EDGE", "IMPEDENCE"}) {
            put(QStringLiteral("START_") + QLatin1String(stage), QLatin1String(stage), 1);
            for (int n = 0; n < 16; ++n) {
                const QString g = QStringLiteral("STOP%1_").arg(n) + QLatin1String(stage);
                put(g, QStringLiteral("CHANNEL_NUM"), n);
                put(g, QLatin1String(stage), 250);
            }
        }
    }
    return map;
}

QString fileOf(int copies) {
    const QString path = folder().filePath(QStringLiteral("config%1.ini").arg(copies));
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(inifile::serialize(configuration(copies)));
    }
    return path;
}

// A new modification time, so that the next settings object reads the file.
void touch(const QString& path, long second) {
    const struct timespec times[2] = {{second, 0}, {second, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void readAll(benchmark::State& state, bool ours) {
    const QString path = fileOf(int(state.range(0)));
    long second = 1000000000L + (ours ? 0 : 500000000L);
    std::size_t keys = 0;
    for (auto _ : state) {
        touch(path, ++second);
        if (ours) {
            std::unique_ptr<IniSettings> settings(inifile::open(path));
            for (const QString& key : settings->allKeys()) {
                benchmark::DoNotOptimize(readIniString(settings.get(), key).size());
                ++keys;
            }
        } else {
            QSettings settings(path, QSettings::IniFormat);
            for (const QString& key : settings.allKeys()) {
                benchmark::DoNotOptimize(settings.value(key).toString().size());
                ++keys;
            }
        }
    }
    state.SetItemsProcessed(std::int64_t(keys));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * QFile(path).size());
}

void BM_Read_Plain(benchmark::State& state) { readAll(state, true); }
void BM_Read_Qt(benchmark::State& state) { readAll(state, false); }

void writeAll(benchmark::State& state, bool ours) {
    const QSettings::SettingsMap map = configuration(1);
    const QString path =
        folder().filePath(ours ? QStringLiteral("written-plain.ini") : QStringLiteral("written-qt.ini"));
    const auto fill = [&map](auto& settings) {
        for (auto it = map.cbegin(); it != map.cend(); ++it) settings.setValue(it.key(), it.value());
        settings.sync();
    };
    for (auto _ : state) {
        QFile::remove(path);
        if (ours) {
            std::unique_ptr<IniSettings> settings(inifile::open(path));
            fill(*settings);
        } else {
            QSettings settings(path, QSettings::IniFormat);
            fill(settings);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * map.size());
}

void BM_Write_Plain(benchmark::State& state) { writeAll(state, true); }
void BM_Write_Qt(benchmark::State& state) { writeAll(state, false); }

BENCHMARK(BM_Read_Qt)->Arg(1)->Arg(250)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read_Plain)->Arg(1)->Arg(250)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_Qt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_Plain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plrnbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Goal: not slower than twice Qt's own INI format.
    const double goal = 2.0;
    struct Figure {
        const char* what;
        std::string ours, qt;
    };
    const Figure figures[] = {
        {"read a configuration (~160 keys)", "BM_Read_Plain/1", "BM_Read_Qt/1"},
        {"read 1 MiB of keys", "BM_Read_Plain/250", "BM_Read_Qt/250"},
        {"write a configuration", "BM_Write_Plain", "BM_Write_Qt"},
    };
    for (const Figure& f : figures) {
        const double ours = reporter.Get(f.ours, "items_per_second");
        const double qt = reporter.Get(f.qt, "items_per_second");
        if (ours <= 0 || qt <= 0) continue;
        const double ratio = plrnbench::Ratio(qt, ours);  // time ours / time Qt
        std::printf("%s: %.2f M keys/s, Qt's INI format %.2f M keys/s, time ratio %.2fx, goal <= %.1fx: %s\n",
                    f.what, ours / 1e6, qt / 1e6, ratio, goal, ratio <= goal ? "met" : "NOT met");
    }
    return 0;
}
