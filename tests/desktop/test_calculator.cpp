// SPDX-License-Identifier: GPL-3.0-or-later
// PathCalculatorLauncher against stand-in calculators: small shell scripts
// written into temp dirs that are put on PATH for the test.

#include "desktop/calculator.h"
#include "support/category_lines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

const QStringList kDefaultNames = {"gnome-calculator", "kcalc", "mate-calc", "galculator", "qalculate-gtk", "xcalc"};

struct ProcInfo {
    char state = '?';
    pid_t parent = 0;
};

std::optional<ProcInfo> procInfo(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The command name may hold anything; the fields after it are plain.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return std::nullopt;
    return ProcInfo{fields[0].at(0), static_cast<pid_t>(fields[1].toLong())};
}

QList<pid_t> zombieChildren()
{
    QList<pid_t> result;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const auto info = procInfo(pid);
        if (info && info->state == 'Z' && info->parent == ::getpid())
            result.append(pid);
    }
    return result;
}

// Gone, or at least not left as a zombie of ours.
bool reapedOrNotOurs(pid_t pid)
{
    const auto info = procInfo(pid);
    return !info || (info->state == 'Z' && info->parent != ::getpid());
}

bool running(pid_t pid)
{
    const auto info = procInfo(pid);
    return info && info->state != 'Z';
}

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
constexpr QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// A stand-in that reports how it was started into `marker`, then waits for
// `release` to appear (at most 30 s) so the test can look at it running.
QByteArray standInScript(const QString &marker, const QString &release, int probeFd = -1)
{
    QByteArray script = "#!/bin/sh\n"
                        "inherited_path=\"$PATH\"\n"
                        // PATH holds only the test's dirs; the tools are elsewhere.
                        "PATH=/usr/bin:/bin\n"
                        "marker='"
                        + marker.toUtf8()
                        + "'\n"
                          "release='"
                        + release.toUtf8()
                        + "'\n"
                          "{\n"
                          "  printf 'argv0=%s\\n' \"$0\"\n"
                          "  printf 'argc=%s\\n' \"$#\"\n"
                          "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                          "  printf 'token=%s\\n' \"$WL_CALCULATOR_TOKEN\"\n"
                          "  printf 'path=%s\\n' \"$inherited_path\"\n"
                          "  printf 'pid=%s\\n' \"$$\"\n"
                          "  printf 'session=%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n";
    if (probeFd >= 0)
        script += "  printf 'probe=%s\\n' \"$(readlink /proc/$$/fd/" + QByteArray::number(probeFd) + ")\"\n";
    script += "} > \"$marker.tmp\" && mv \"$marker.tmp\" \"$marker\"\n"
              "i=0\n"
              "while [ ! -e \"$release\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    return script;
}

QMap<QString, QString> readReport(const QString &path)
{
    QMap<QString, QString> report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            report.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return report;
}

std::vector<std::string> toStd(const QStringList &names)
{
    std::vector<std::string> result;
    for (const QString &name : names)
        result.push_back(name.toStdString());
    return result;
}

} // namespace

class TestCalculator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findCalculator_data();
    void findCalculator();
    void defaultListOrder();
    void pathReadAtCallTime();

    void launchStartsCalculator();
    void launchGivesTheUsersEnvironment_data();
    void launchGivesTheUsersEnvironment();
    void launchDoesNothing_data();
    void launchDoesNothing();

private:
    QString dir(int index) const { return root_->filePath(QStringLiteral("dir%1").arg(index)); }
    void setPath(const QStringList &entries);

    QByteArray savedPath_;
    QString savedCwd_;
    std::optional<QTemporaryDir> root_;
    pid_t standIn_ = 0;
};

void TestCalculator::initTestCase()
{
    savedPath_ = qgetenv("PATH");
    savedCwd_ = QDir::currentPath();
}

void TestCalculator::init()
{
    root_.emplace();
    QVERIFY(root_->isValid());
    for (int i = 0; i < 6; ++i)
        QVERIFY(QDir().mkpath(dir(i)));
    standIn_ = 0;
}

void TestCalculator::cleanup()
{
    // A stand-in left waiting by a failed check is ours to end.
    if (standIn_ > 0 && running(standIn_))
        ::kill(standIn_, SIGTERM);
    qputenv("PATH", savedPath_);
    QDir::setCurrent(savedCwd_);
    root_.reset();
}

// A digit stands for that temp dir (its tail kept, e.g. "0/"); anything else
// is put on PATH as written.
void TestCalculator::setPath(const QStringList &entries)
{
    QStringList path;
    for (const QString &entry : entries) {
        if (!entry.isEmpty() && entry.at(0).isDigit())
            path.append(dir(entry.at(0).digitValue()) + entry.mid(1));
        else
            path.append(entry);
    }
    qputenv("PATH", path.join(':').toUtf8());
}

void TestCalculator::findCalculator_data()
{
    // files: "D/name=kind", kind one of exec, plain, dir, link, dangling.
    // candidates: empty for the default list. expected: "D/name" or empty.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QString>("expected");

    const QStringList defaults;
    QTest::newRow("stand-in first on PATH") << QStringList{"0/gnome-calculator=exec"}
                                            << QStringList{"0", "/usr/bin", "/bin"} << defaults << "0/gnome-calculator";
    QTest::newRow("earlier name wins though later on PATH")
        << QStringList{"0/kcalc=exec", "1/gnome-calculator=exec"} << QStringList{"0", "1"} << defaults
        << "1/gnome-calculator";
    QTest::newRow("last name of the list")
        << QStringList{"1/xcalc=exec"} << QStringList{"0", "1"} << defaults << "1/xcalc";
    QTest::newRow("first directory holding it") << QStringList{"1/mate-calc=exec", "2/mate-calc=exec"}
                                                << QStringList{"0", "1", "2"} << defaults << "1/mate-calc";
    QTest::newRow("non-executable file skipped") << QStringList{"0/gnome-calculator=plain", "1/gnome-calculator=exec"}
                                                 << QStringList{"0", "1"} << defaults << "1/gnome-calculator";
    QTest::newRow("non-executable file skipped for a later name")
        << QStringList{"0/gnome-calculator=plain", "0/xcalc=exec"} << QStringList{"0"} << defaults << "0/xcalc";
    QTest::newRow("only a non-executable file")
        << QStringList{"0/gnome-calculator=plain"} << QStringList{"0"} << defaults << QString();
    QTest::newRow("directory of that name skipped") << QStringList{"0/gnome-calculator=dir", "1/gnome-calculator=exec"}
                                                    << QStringList{"0", "1"} << defaults << "1/gnome-calculator";
    QTest::newRow("symlink to a program") << QStringList{"0/kcalc=link"} << QStringList{"0"} << defaults << "0/kcalc";
    QTest::newRow("dangling symlink skipped")
        << QStringList{"0/kcalc=dangling", "1/kcalc=exec"} << QStringList{"0", "1"} << defaults << "1/kcalc";
    QTest::newRow("empty directory on PATH") << QStringList{} << QStringList{"0"} << defaults << QString();
    QTest::newRow("empty PATH") << QStringList{"0/gnome-calculator=exec"} << QStringList{} << defaults << QString();
    QTest::newRow("similar names are not the program")
        << QStringList{"0/calculator=exec", "0/gnome-calculator-2=exec", "0/xcalc.sh=exec"} << QStringList{"0"}
        << defaults << QString();
    // The working directory is the temp root, which holds dir1 with a program.
    QTest::newRow("empty and relative entries ignored")
        << QStringList{"1/gnome-calculator=exec"} << QStringList{"", ".", "dir1", "0"} << defaults << QString();
    QTest::newRow("entry with a trailing slash")
        << QStringList{"0/galculator=exec"} << QStringList{"0/"} << defaults << "0/galculator";
    QTest::newRow("own list") << QStringList{"0/my-calc=exec", "0/gnome-calculator=exec"} << QStringList{"0"}
                              << QStringList{"my-calc"} << "0/my-calc";
    QTest::newRow("own list order") << QStringList{"0/a-calc=exec", "1/b-calc=exec"} << QStringList{"0", "1"}
                                    << QStringList{"b-calc", "a-calc"} << "1/b-calc";
    QTest::newRow("empty own list") << QStringList{"0/gnome-calculator=exec"} << QStringList{"0"} << QStringList{""}
                                    << QString();
}

void TestCalculator::findCalculator()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, path);
    QFETCH(QStringList, candidates);
    QFETCH(QString, expected);

    for (const QString &entry : files) {
        const QString where = entry.section('=', 0, 0);
        const QString kind = entry.section('=', 1);
        const QString file = dir(where.at(0).digitValue()) + where.mid(1);
        const QByteArray script = "#!/bin/sh\nexit 0\n";
        if (kind == "exec") {
            QVERIFY(writeFile(file, script, kExecutable));
        } else if (kind == "plain") {
            QVERIFY(writeFile(file, script, kPlain));
        } else if (kind == "dir") {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == "link") {
            QVERIFY(writeFile(root_->filePath("real-program"), script, kExecutable));
            QVERIFY(QFile::link(root_->filePath("real-program"), file));
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(root_->filePath("no-such-program"), file));
        } else {
            QFAIL(qPrintable("unknown kind " + kind));
        }
    }
    QVERIFY(QDir::setCurrent(root_->path()));

    // Made before PATH is set: the search must use PATH as it is at the call.
    std::optional<PathCalculatorLauncher> launcher;
    if (candidates.isEmpty())
        launcher.emplace();
    else
        launcher.emplace(toStd(candidates));
    setPath(path);

    const QString found = QString::fromStdString(launcher->findCalculator());
    if (expected.isEmpty()) {
        QCOMPARE(found, QString());
    } else {
        QVERIFY2(QDir::isAbsolutePath(found), qPrintable(found));
        const QString want = dir(expected.at(0).digitValue()) + expected.mid(1);
        QCOMPARE(QDir::cleanPath(found), QDir::cleanPath(want));
    }
}

void TestCalculator::defaultListOrder()
{
    // Each name in its own directory, later names earlier on PATH: taking the
    // winner away must reveal the next one in the fixed order.
    QStringList path;
    for (int i = 0; i < kDefaultNames.size(); ++i) {
        const int d = int(kDefaultNames.size()) - 1 - i;
        QVERIFY(writeFile(dir(d) + "/" + kDefaultNames[i], "#!/bin/sh\n", kExecutable));
        path.append(QString::number(i));
    }
    setPath(path);

    PathCalculatorLauncher launcher;
    for (int i = 0; i < kDefaultNames.size(); ++i) {
        const QString expected = dir(int(kDefaultNames.size()) - 1 - i) + "/" + kDefaultNames[i];
        QCOMPARE(QDir::cleanPath(QString::fromStdString(launcher.findCalculator())), expected);
        QVERIFY(QFile::remove(expected));
    }
    QCOMPARE(QString::fromStdString(launcher.findCalculator()), QString());
}

void TestCalculator::pathReadAtCallTime()
{
    QVERIFY(writeFile(dir(0) + "/kcalc", "#!/bin/sh\n", kExecutable));
    PathCalculatorLauncher launcher;
    setPath({"0"});
    QCOMPARE(QString::fromStdString(launcher.findCalculator()), dir(0) + "/kcalc");
    setPath({"1"});
    QCOMPARE(QString::fromStdString(launcher.findCalculator()), QString());
    setPath({"0"});
    QCOMPARE(QString::fromStdString(launcher.findCalculator()), dir(0) + "/kcalc");
}

void TestCalculator::launchStartsCalculator()
{
    const QString marker = root_->filePath("started");
    const QString release = root_->filePath("release");
    // A descriptor without close-on-exec, which the calculator must not get.
    const QString probePath = root_->filePath("not-for-the-calculator");
    QVERIFY(writeFile(probePath, "x", kPlain));
    const int probeFd = ::open(QFile::encodeName(probePath).constData(), O_RDONLY);
    QVERIFY(probeFd >= 0);
    const auto closeProbe = qScopeGuard([probeFd] { ::close(probeFd); });

    const QString program = dir(1) + "/gnome-calculator";
    QVERIFY(writeFile(program, standInScript(marker, release, probeFd), kExecutable));
    // A later name, earlier on PATH, must not be the one started.
    QVERIFY(writeFile(dir(0) + "/xcalc", standInScript(marker, release), kExecutable));
    setPath({"0", "1"});
    const QByteArray token = QByteArray::number(::getpid()) + "-calculator-test";
    qputenv("WL_CALCULATOR_TOKEN", token);

    // Our own stdin is something else than /dev/null during the call, or
    // passing ours on could not be told from opening /dev/null.
    const QString ourStdinPath = root_->filePath("our-stdin");
    QVERIFY(writeFile(ourStdinPath, "", kPlain));
    const int ourStdin = ::open(QFile::encodeName(ourStdinPath).constData(), O_RDONLY);
    QVERIFY(ourStdin >= 0);
    const int savedStdin = ::dup(STDIN_FILENO);
    QVERIFY(savedStdin >= 0);
    QVERIFY(::dup2(ourStdin, STDIN_FILENO) == STDIN_FILENO);
    ::close(ourStdin);

    PathCalculatorLauncher launcher;
    const QString found = QString::fromStdString(launcher.findCalculator());
    const CategoryLines said("wavelength-lab.calculator");
    const CalculatorLauncher::Outcome outcome = launcher.launch();
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    qunsetenv("WL_CALCULATOR_TOKEN");
    QCOMPARE(found, program);
    QCOMPARE(outcome, CalculatorLauncher::Outcome::Started);

    // launch() has returned while the stand-in waits for its release: it
    // does not wait for the calculator to end.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
    const QMap<QString, QString> report = readReport(marker);
    standIn_ = report.value("pid").toInt();
    QVERIFY2(standIn_ > 0, qPrintable(report.value("pid")));
    QVERIFY(running(standIn_));

    QCOMPARE(said.lines(), QStringList{QStringLiteral("Started %1, process %2").arg(program).arg(standIn_)});
    QCOMPARE(report.value("argv0"), program);
    QCOMPARE(report.value("argc"), QString("0"));
    QCOMPARE(report.value("stdin"), QString("/dev/null"));
    QCOMPARE(report.value("token"), QString::fromLatin1(token));
    QCOMPARE(report.value("path"), qEnvironmentVariable("PATH"));
    QVERIFY2(report.value("session").toInt() != ::getsid(0), "the calculator shares our session");
    QVERIFY2(report.value("probe") != probePath, "our descriptor leaked into the calculator");

    QVERIFY(writeFile(release, "", kPlain));
    QTRY_VERIFY_WITH_TIMEOUT(reapedOrNotOurs(standIn_), 10000);
}

void TestCalculator::launchGivesTheUsersEnvironment_data()
{
    // before: "NAME=value" set before the snapshot, as the user's session
    // would; after: set ("NAME=value") or unset ("NAME") by the lab after it.
    // present: what the calculator must have; absent: names it must not.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QStringList labsOwn = {"QT_FONT_DPI=96", "QT_SCALE_FACTOR=1.25",
                                 "QT_SCALE_FACTOR_ROUNDING_POLICY=PassThrough",
                                 "PULSE_PROP_OVERRIDE_application.name=Определение длины звуковой волны",
                                 "PULSE_PROP_OVERRIDE_application.icon_name=wavelength-lab"};
    // A name alone in `before` makes sure the user had no such variable.
    const QStringList labsNames = {"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                   "PULSE_PROP_OVERRIDE_application.name", "PULSE_PROP_OVERRIDE_application.icon_name"};
    QTest::newRow("the lab's own variables")
        << QStringList{"WL_USERS_OWN=kept"} + labsNames << labsOwn << QStringList{"WL_USERS_OWN=kept"} << labsNames;
    QTest::newRow("the user's values, overridden by the lab")
        << labsNames + QStringList{"QT_SCALE_FACTOR=2", "QT_FONT_DPI=120"} << labsOwn
        << QStringList{"QT_SCALE_FACTOR=2", "QT_FONT_DPI=120"}
        << QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY", "PULSE_PROP_OVERRIDE_application.name"};
    QTest::newRow("a variable the lab took away")
        << QStringList{"WL_GONE_LATER=still here"} << QStringList{"WL_GONE_LATER"}
        << QStringList{"WL_GONE_LATER=still here"} << QStringList{};
    QTest::newRow("the launcher's startup ids")
        << QStringList{"DESKTOP_STARTUP_ID=launcher-1234_TIME5678", "XDG_ACTIVATION_TOKEN=token-for-the-lab"}
        << QStringList{} << QStringList{} << QStringList{"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};
    QTest::newRow("PATH changed afterwards")
        << QStringList{} << QStringList{"PATH=/nonexistent"} << QStringList{} << QStringList{};
}

void TestCalculator::launchGivesTheUsersEnvironment()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    // Every variable the case touches is put back as it was.
    QMap<QByteArray, std::optional<QByteArray>> saved;
    for (const QString &entry : before + after) {
        const QByteArray name = entry.section('=', 0, 0).toUtf8();
        if (!saved.contains(name))
            saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    const auto restore = qScopeGuard([&saved] {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            it.value() ? qputenv(it.key(), *it.value()) : qunsetenv(it.key());
    });
    const auto apply = [](const QStringList &entries) {
        for (const QString &entry : entries) {
            const QByteArray name = entry.section('=', 0, 0).toUtf8();
            if (entry.contains('='))
                qputenv(name, entry.section('=', 1).toUtf8());
            else
                qunsetenv(name);
        }
    };

    const QString marker = root_->filePath("started");
    const QString release = root_->filePath("release");
    QVERIFY(writeFile(dir(0) + "/gnome-calculator", standInScript(marker, release), kExecutable));
    setPath({"0"});
    apply(before);
    const QProcessEnvironment snapshot = userEnvironment();
    PathCalculatorLauncher launcher(snapshot);
    apply(after);

    QCOMPARE(launcher.launch(), CalculatorLauncher::Outcome::Started);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
    standIn_ = readReport(marker).value("pid").toInt();
    QVERIFY(standIn_ > 0);

    // What the calculator was started with, as the kernel keeps it.
    QFile environment(QStringLiteral("/proc/%1/environ").arg(standIn_));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    QStringList got;
    for (const QByteArray &entry : environment.readAll().split('\0'))
        if (!entry.isEmpty())
            got << QString::fromLocal8Bit(entry);
    got.sort();
    QStringList want = snapshot.toStringList();
    want.sort();
    QCOMPARE(got, want);
    QVERIFY(got.contains("PATH=" + dir(0)));
    for (const QString &entry : present)
        QVERIFY2(got.contains(entry), qPrintable(entry));
    for (const QString &name : absent)
        for (const QString &entry : got)
            QVERIFY2(!entry.startsWith(name + '='), qPrintable(entry));

    QVERIFY(writeFile(release, "", kPlain));
    QTRY_VERIFY_WITH_TIMEOUT(reapedOrNotOurs(standIn_), 10000);
}

void TestCalculator::launchDoesNothing_data()
{
    // content: what lies on PATH under the calculator's name, if anything;
    // said: how the diagnostics' line begins, each time, with {} for the
    // stand-in's directory; error: the errno it ends with, if any.
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("error");

    const QString none = "No calculator was started: none of gnome-calculator, kcalc, mate-calc, galculator, "
                         "qalculate-gtk, xcalc is on PATH ({})";
    const QString failed = "{}/gnome-calculator could not be started: ";
    QTest::newRow("nothing on PATH") << QString() << false << false << none << 0;
    QTest::newRow("only a non-executable stand-in") << QString("stand-in") << false << false << none << 0;
    QTest::newRow("not a program") << QString("plain words, no interpreter\n") << true << true << failed << ENOEXEC;
    QTest::newRow("interpreter missing") << QString("#!/nonexistent/sh\n") << true << true << failed << ENOENT;
}

void TestCalculator::launchDoesNothing()
{
    QFETCH(QString, content);
    QFETCH(bool, executable);
    QFETCH(bool, found);
    QFETCH(QString, said);
    QFETCH(int, error);

    const QString marker = root_->filePath("started");
    const QString release = root_->filePath("release");
    QVERIFY(writeFile(release, "", kPlain));
    // A working stand-in off PATH: finding it would be a fault.
    QVERIFY(writeFile(dir(5) + "/gnome-calculator", standInScript(marker, release), kExecutable));
    if (!content.isEmpty()) {
        const QByteArray text = content == "stand-in" ? standInScript(marker, release) : content.toUtf8();
        QVERIFY(writeFile(dir(0) + "/gnome-calculator", text, executable ? kExecutable : kPlain));
    }
    setPath({"0"});

    PathCalculatorLauncher launcher;
    QCOMPARE(!launcher.findCalculator().empty(), found);
    const QList<pid_t> zombiesBefore = zombieChildren();
    const CategoryLines diagnostics("wavelength-lab.calculator");
    const auto expected = found ? CalculatorLauncher::Outcome::Failed : CalculatorLauncher::Outcome::NotFound;
    QCOMPARE(launcher.launch(), expected);
    QCOMPARE(launcher.launch(), expected);
    const QStringList lines = diagnostics.lines();
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines) {
        QVERIFY2(line.startsWith(QString(said).replace(QStringLiteral("{}"), dir(0))), qPrintable(line));
        if (error)
            QVERIFY2(line.endsWith(QString::fromLocal8Bit(std::strerror(error))), qPrintable(line));
    }

    // Nothing was started, so nothing can show up later; give it a moment.
    QTest::qWait(500);
    QVERIFY(!QFile::exists(marker));
    QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), zombiesBefore, 5000);
}

QTEST_GUILESS_MAIN(TestCalculator)
#include "test_calculator.moc"
