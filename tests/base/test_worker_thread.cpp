// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/worker_thread.h"
#include "support/thread_starters.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace {
constexpr int kTimeoutMs = 5000;
constexpr std::chrono::milliseconds kTimeout{kTimeoutMs};

// What a probe's body saw and did; it outlives the worker, so a test can
// read it after the release.
struct ProbeRecord {
    std::atomic<bool> ran{false};
    std::atomic<bool> ranElsewhere{false};
    std::atomic<bool> sawStopRequest{false};
    std::atomic<bool> bodyReturned{false};
};

// A gate the test opens; a body held at it goes on once it is open.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void waitUntilOpen()
    {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, kTimeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Thrown by a probe; counts its live copies, so a test can tell whether a
// kept exception has been let go.
class ProbeError : public std::logic_error {
public:
    ProbeError() : std::logic_error("thrown from the thread body") { ++live(); }
    ProbeError(const ProbeError &other) : std::logic_error(other) { ++live(); }
    ~ProbeError() override { --live(); }
    static std::atomic<int> &live()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

enum class Body { Return, WaitForStopRequest, Throw };

ThreadBody probe(ProbeRecord &record, Body body, Gate *gate = nullptr)
{
    const std::thread::id starter = std::this_thread::get_id();
    return [&record, body, gate, starter](std::stop_token stop) {
        record.ran = true;
        record.ranElsewhere = std::this_thread::get_id() != starter;
        if (body == Body::Throw)
            throw ProbeError();
        if (body == Body::WaitForStopRequest) {
            // A wait that only the stop request ends, through the token.
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, stop, kTimeout, [] { return false; });
            record.sawStopRequest = stop.stop_requested();
            // Held here until the test opens the gate, or for a bounded time.
            if (gate)
                gate->waitUntilOpen();
        }
        record.bodyReturned = true;
    };
}

QString expectedCreationError()
{
    return QStringLiteral("Thread creation error: ") + QString::fromLocal8Bit(std::strerror(EAGAIN));
}
} // namespace

class WorkerThreadTest : public QObject {
    Q_OBJECT

private slots:
    void runsTheBodyOnAThreadOfItsOwn();
    void stopRequestOnlyAsks();
    void releaseWaitsForTheThread();
    void stopRequestedBeforeTheBodyRunsSkipsIt();
    void exceptionIsKeptUntilRelease();
    void failedCreationThrowsAndStartsNothing_data();
    void failedCreationThrowsAndStartsNothing();
};

void WorkerThreadTest::runsTheBodyOnAThreadOfItsOwn()
{
    ProbeRecord record;
    Worker worker(probe(record, Body::Return));
    QTRY_VERIFY_WITH_TIMEOUT(worker.finished(), kTimeoutMs);
    QVERIFY(record.ran);
    QVERIFY(record.ranElsewhere);
    QVERIFY(record.bodyReturned);
    QVERIFY(!worker.stopRequested());
    QVERIFY(!worker.escapedException());
}

void WorkerThreadTest::stopRequestOnlyAsks()
{
    ProbeRecord record;
    Gate gate;
    Worker worker(probe(record, Body::WaitForStopRequest, &gate));
    QTRY_VERIFY_WITH_TIMEOUT(record.ran, kTimeoutMs);

    worker.requestStop();
    QVERIFY(worker.stopRequested());
    // The request returned while the body still runs: it neither waited nor stopped it.
    QTRY_VERIFY_WITH_TIMEOUT(record.sawStopRequest, kTimeoutMs);
    QVERIFY(!worker.finished());
    QVERIFY(!record.bodyReturned);

    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(worker.finished(), kTimeoutMs);
    QVERIFY(record.bodyReturned);
}

void WorkerThreadTest::releaseWaitsForTheThread()
{
    ProbeRecord record;
    Gate gate;
    auto worker = std::make_unique<Worker>(probe(record, Body::WaitForStopRequest, &gate));
    QTRY_VERIFY_WITH_TIMEOUT(record.ran, kTimeoutMs);

    // The gate opens only once the release's stop request has been seen, so
    // a release that didn't wait would return before the body does.
    std::thread opener([&] {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (!record.sawStopRequest && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    const auto released = std::chrono::steady_clock::now();
    worker.reset();
    const auto took = std::chrono::steady_clock::now() - released;
    const bool returnedFirst = record.bodyReturned;
    opener.join();
    QVERIFY(record.sawStopRequest);
    QVERIFY(returnedFirst);
    // The stop request ended the body's wait at once, not at its timeout.
    QVERIFY2(took < kTimeout / 2, qPrintable(QString::number(std::chrono::duration<double, std::milli>(took).count())));
}

void WorkerThreadTest::stopRequestedBeforeTheBodyRunsSkipsIt()
{
    ProbeRecord record;
    Worker worker(probe(record, Body::Return), startStoppedFirst);
    QTRY_VERIFY_WITH_TIMEOUT(worker.finished(), kTimeoutMs);
    QVERIFY(worker.stopRequested());
    QVERIFY(!record.ran);
    QVERIFY(!worker.escapedException());
}

void WorkerThreadTest::exceptionIsKeptUntilRelease()
{
    ProbeRecord record;
    auto worker = std::make_unique<Worker>(probe(record, Body::Throw));
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);
    QVERIFY(record.ran);
    QVERIFY(!record.bodyReturned);
    QVERIFY(worker->escapedException());
    QVERIFY_THROWS_EXCEPTION(ProbeError, std::rethrow_exception(worker->escapedException()));
    QVERIFY(ProbeError::live() > 0);

    // Releasing the worker lets the exception go with it.
    worker.reset();
    QCOMPARE(ProbeError::live().load(), 0);
}

void WorkerThreadTest::failedCreationThrowsAndStartsNothing_data()
{
    QTest::addColumn<int>("failures");
    QTest::newRow("one failure") << 1;
    QTest::newRow("two failures") << 2;
}

void WorkerThreadTest::failedCreationThrowsAndStartsNothing()
{
    QFETCH(int, failures);

    ProbeRecord record;
    const FailingThreadStarter failing(failures);
    std::unique_ptr<Worker> worker;
    for (int attempt = 0; attempt < failures; ++attempt) {
        QString message;
        try {
            worker = std::make_unique<Worker>(probe(record, Body::Return), failing);
        } catch (const ThreadCreationError &error) {
            message = QString::fromUtf8(error.what());
        }
        QCOMPARE(message, expectedCreationError());
        QVERIFY(!worker);
        QVERIFY(!record.ran);
    }

    // Once threads can be made again, the same step works.
    worker = std::make_unique<Worker>(probe(record, Body::Return), failing);
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);
    QVERIFY(record.ran);
    QVERIFY(record.bodyReturned);
}

QTEST_GUILESS_MAIN(WorkerThreadTest)
#include "test_worker_thread.moc"
