#include "platform/auto_reset_event.h"
#include "platform/worker_thread.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {
constexpr int kTimeoutMs = 5000;

// What a probe's thread body saw and did; it outlives the probe, so a test
// can read it after the release.
struct ProbeRecord {
    std::atomic<bool> ran{false};
    std::atomic<bool> sawBuiltObject{false};
    std::atomic<bool> sawStopRequest{false};
    std::atomic<bool> bodyReturned{false};
};

enum class Body { Return, WaitForStopRequest, Throw };

class Probe final : public WorkerThread {
public:
    Probe(ProbeRecord &record, Body body, AutoResetEvent *gate = nullptr) : record_(record), body_(body), gate_(gate)
    {
        // Set last, so a thread started before construction ended misses it.
        built_.store(true, std::memory_order_release);
    }

protected:
    void Execute() override
    {
        record_.ran = true;
        record_.sawBuiltObject = built_.load(std::memory_order_acquire);
        if (body_ == Body::Throw)
            throw std::logic_error("thrown from the thread body");
        if (body_ == Body::WaitForStopRequest) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
            while (!Terminated() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            record_.sawStopRequest = Terminated();
            // Held here until the test opens the gate, or for a bounded time.
            if (gate_)
                gate_->waitFor(std::chrono::milliseconds(kTimeoutMs));
        }
        record_.bodyReturned = true;
    }

private:
    ProbeRecord &record_;
    const Body body_;
    AutoResetEvent *const gate_;
    std::atomic<bool> built_{false};
};
} // namespace

class WorkerThreadTest : public QObject {
    Q_OBJECT

private slots:
    void startsOnlyOnceBuilt_data();
    void startsOnlyOnceBuilt();
    void terminateOnlySetsTheFlag();
    void releaseWaitsForTheThread();
    void exceptionIsKeptUntilRelease();
    void failedCreationThrowsAndStartsNothing_data();
    void failedCreationThrowsAndStartsNothing();
    void cleanup() { WorkerThread::FailNextThreadCreations(0); }
};

void WorkerThreadTest::startsOnlyOnceBuilt_data()
{
    QTest::addColumn<bool>("createSuspended");
    QTest::newRow("started at once") << false;
    QTest::newRow("created suspended, then resumed") << true;
}

void WorkerThreadTest::startsOnlyOnceBuilt()
{
    QFETCH(bool, createSuspended);

    ProbeRecord record;
    auto worker = CreateWorker<Probe>(createSuspended, record, Body::Return);
    if (createSuspended) {
        QVERIFY(!worker->Finished());
        QVERIFY(!record.ran);
        worker->Resume();
    }
    QTRY_VERIFY_WITH_TIMEOUT(worker->Finished(), kTimeoutMs);
    QVERIFY(record.ran);
    QVERIFY(record.sawBuiltObject);
    QVERIFY(!worker->KeptException());
}

void WorkerThreadTest::terminateOnlySetsTheFlag()
{
    ProbeRecord record;
    AutoResetEvent gate;
    auto worker = CreateWorker<Probe>(false, record, Body::WaitForStopRequest, &gate);
    QTRY_VERIFY_WITH_TIMEOUT(record.ran, kTimeoutMs);

    worker->Terminate();
    QVERIFY(worker->Terminated());
    // Terminate returned while the body still runs: it neither waited nor stopped it.
    QTRY_VERIFY_WITH_TIMEOUT(record.sawStopRequest, kTimeoutMs);
    QVERIFY(!worker->Finished());
    QVERIFY(!record.bodyReturned);

    gate.set();
    QTRY_VERIFY_WITH_TIMEOUT(worker->Finished(), kTimeoutMs);
    QVERIFY(record.bodyReturned);
}

void WorkerThreadTest::releaseWaitsForTheThread()
{
    ProbeRecord record;
    AutoResetEvent gate;
    auto worker = CreateWorker<Probe>(false, record, Body::WaitForStopRequest, &gate);
    QTRY_VERIFY_WITH_TIMEOUT(record.ran, kTimeoutMs);

    // The gate opens only once the release's stop request has been seen, so
    // a release that didn't wait would return before the body does.
    std::thread opener([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (!record.sawStopRequest && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.set();
    });
    worker.reset();
    const bool returnedFirst = record.bodyReturned;
    opener.join();
    QVERIFY(record.sawStopRequest);
    QVERIFY(returnedFirst);
}

void WorkerThreadTest::exceptionIsKeptUntilRelease()
{
    ProbeRecord record;
    auto worker = CreateWorker<Probe>(false, record, Body::Throw);
    QTRY_VERIFY_WITH_TIMEOUT(worker->Finished(), kTimeoutMs);
    QVERIFY(record.ran);
    QVERIFY(!record.bodyReturned);
    QVERIFY(worker->KeptException());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, std::rethrow_exception(worker->KeptException()));

    // Releasing a finished worker doesn't wait and lets the exception go.
    worker->TerminateAndWait();
    QVERIFY(!worker->KeptException());
}

void WorkerThreadTest::failedCreationThrowsAndStartsNothing_data()
{
    QTest::addColumn<bool>("createSuspended");
    QTest::addColumn<int>("failures");
    QTest::newRow("started at once, one failure") << false << 1;
    QTest::newRow("started at once, two failures") << false << 2;
    QTest::newRow("created suspended, resumed again") << true << 2;
}

void WorkerThreadTest::failedCreationThrowsAndStartsNothing()
{
    QFETCH(bool, createSuspended);
    QFETCH(int, failures);

    const QString expected = QStringLiteral("Thread creation error: ") + QString::fromLocal8Bit(std::strerror(EAGAIN));
    ProbeRecord record;
    WorkerThread::FailNextThreadCreations(failures);
    WorkerPtr<Probe> worker;
    if (createSuspended)
        worker = CreateWorker<Probe>(true, record, Body::Return);
    for (int attempt = 0; attempt < failures; ++attempt) {
        QString message;
        try {
            if (createSuspended)
                worker->Resume();
            else
                worker = CreateWorker<Probe>(false, record, Body::Return);
        } catch (const ThreadCreationError &error) {
            message = QString::fromUtf8(error.what());
        }
        QCOMPARE(message, expected);
        QCOMPARE(bool(worker), createSuspended);
        QVERIFY(!record.ran);
    }

    // Once threads can be made again, the same steps work.
    if (createSuspended)
        worker->Resume();
    else
        worker = CreateWorker<Probe>(false, record, Body::Return);
    QTRY_VERIFY_WITH_TIMEOUT(worker->Finished(), kTimeoutMs);
    QVERIFY(record.ran);
    QVERIFY(record.bodyReturned);
}

QTEST_GUILESS_MAIN(WorkerThreadTest)
#include "test_worker_thread.moc"
