// The single-instance layer: a second holder of the same name sees the first
// and reaches it with its message; the name comes free when the first ends.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "AppServices.h"
#include "AppTestSupport.h"
#include "SingleInstance.h"

namespace {

TEST(SingleInstance, ASecondStartFindsTheFirstAndSendsItsMessage) {
    const QString id = QStringLiteral("pelorin-test-%1").arg(QCoreApplication::applicationPid());
    auto first = std::make_unique<SingleInstance>(id);
    ASSERT_FALSE(first->isRunning());
    QSignalSpy received(first.get(), &SingleInstance::messageReceived);
    {
        SingleInstance second(id);
        EXPECT_TRUE(second.isRunning());
        EXPECT_TRUE(second.sendMessage(QStringLiteral("raise_window_noop"), 500));
        ASSERT_TRUE(spinUntil([&] { return received.count() > 0; }, 2000));
        EXPECT_EQ(received.first().first().toString(), QStringLiteral("raise_window_noop"));
    }
    EXPECT_FALSE(first->isRunning()) << "a later holder does not take the name";
    first.reset();
    SingleInstance third(id);
    EXPECT_FALSE(third.isRunning()) << "the name is free once the first has ended";
}

TEST(SingleInstance, AnOverriddenApplicationFolderGetsItsOwnName) {
    QTemporaryDir a, b;
    qputenv(kAppFolderVariable, a.path().toUtf8());
    const QString keyA = SingleInstance::instanceKey("my_app_id");
    qputenv(kAppFolderVariable, b.path().toUtf8());
    const QString keyB = SingleInstance::instanceKey("my_app_id");
    qunsetenv(kAppFolderVariable);
    const QString plain = SingleInstance::instanceKey("my_app_id");
    EXPECT_NE(keyA, keyB);
    EXPECT_TRUE(keyA.startsWith(plain + "-"));
    EXPECT_TRUE(plain.startsWith("my_app_id-"));
}

}  // namespace
