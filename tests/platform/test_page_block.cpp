#include "platform/page_block.h"

#include <QTest>

#include <cstdint>

class PageBlockTest : public QObject {
    Q_OBJECT

private slots:
    void roundsUpToWholePages_data();
    void roundsUpToWholePages();
    void blockIsZeroFilledAndWritable_data();
    void blockIsZeroFilledAndWritable();
};

void PageBlockTest::roundsUpToWholePages_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<qulonglong>("pageSize");
    QTest::addColumn<qulonglong>("size");

    QTest::newRow("4 KiB pages") << 32768ull << 4096ull << 32768ull;
    QTest::newRow("16 KiB pages") << 32768ull << 16384ull << 32768ull;
    QTest::newRow("64 KiB pages") << 32768ull << 65536ull << 65536ull;
    QTest::newRow("12 KiB pages") << 32768ull << 12288ull << 36864ull;
    QTest::newRow("one byte over") << 4097ull << 4096ull << 8192ull;
}

void PageBlockTest::roundsUpToWholePages()
{
    QFETCH(qulonglong, bytes);
    QFETCH(qulonglong, pageSize);
    QFETCH(qulonglong, size);
    QCOMPARE(qulonglong(pageRoundedSize(bytes, pageSize)), size);
}

void PageBlockTest::blockIsZeroFilledAndWritable_data()
{
    QTest::addColumn<qulonglong>("pageSize");
    QTest::newRow("the system's pages") << qulonglong(systemPageSize());
    // A page size larger than the system's gives a larger block, which the
    // worker's regions still fit in.
    QTest::newRow("64 KiB pages") << 65536ull;
}

void PageBlockTest::blockIsZeroFilledAndWritable()
{
    QFETCH(qulonglong, pageSize);
    const std::size_t systemPage = systemPageSize();
    QVERIFY(systemPage >= 4096);
    QCOMPARE(systemPage & (systemPage - 1), std::size_t(0));

    const PageBlock block(32768, pageSize);
    QCOMPARE(qulonglong(block.size()), qulonglong(pageRoundedSize(32768, pageSize)));
    QVERIFY(block.size() >= 24576);
    QCOMPARE(reinterpret_cast<std::uintptr_t>(block.data()) % systemPage, std::uintptr_t(0));
    for (std::size_t i = 0; i < block.size(); ++i)
        QCOMPARE(block.data()[i], std::byte{0});
    for (std::size_t i = 0; i < block.size(); ++i)
        block.data()[i] = std::byte(i);
    QCOMPARE(block.data()[block.size() - 1], std::byte((block.size() - 1) & 0xFF));
}

QTEST_APPLESS_MAIN(PageBlockTest)
#include "test_page_block.moc"
