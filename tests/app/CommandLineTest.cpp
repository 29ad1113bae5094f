#include "CommandLine.h"
#include "AppTestSupport.h"
#include "ControlIds.h"
#include "LinkTestSupport.h"
#include "PortTable.h"
#include "StatusDlg.h"
#include "TestPaths.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QString::fromStdString(BinaryDir() + "/app/skywatch");

struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

// Runs the built program with a clean display environment plus extra.
ProgramRun RunProgram(const QStringList &args, const QMap<QString, QString> &extra,
                      int timeoutMs = 15000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
        env.remove(QString::fromLatin1(name));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    // A ThreadSanitizer build of the program needs the same Qt suppressions as the tests, and
    // lets the program's QProcess start the simulator, which TSan would stop at the fork.
    QString tsan = env.value(QStringLiteral("TSAN_OPTIONS"));
    tsan +=
        QStringLiteral(":die_after_fork=0:suppressions=" SKYWATCH_SOURCE_DIR "/tests/tsan.supp");
    env.insert(QStringLiteral("TSAN_OPTIONS"), tsan);
    p.setProcessEnvironment(env);
    p.start(kProgram, args);
    ProgramRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

const QMap<QString, QString> kOffscreen = {
    {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};

bool Touch(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

class CommandLineTest : public AppTest {
protected:
    void TearDown() override { platform::UnbindAllPorts(); }
};

} // namespace

TEST(CommandLineRefusal, BadInputEndsWithOneLineAndExitTwo) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    ASSERT_TRUE(Touch(plain));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(plain, link));
    // A recording named like the file being replayed must leave it whole.
    const QString replayed = dir.filePath(QStringLiteral("self.nmea"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(NmeaDir() + "/telit-he910.log"), replayed));
    const QString sameByAnotherPath = dir.path() + QStringLiteral("/./self.nmea");

    const struct {
        QStringList args;
        const char *says;
    } rows[] = {
        {{QStringLiteral("--bogus")}, "bogus"},
        {{QStringLiteral("--replay"), dir.filePath(QStringLiteral("missing.nmea"))},
         "missing.nmea"},
        {{plain}, "holds no NMEA or UBX in its first MiB"},
        {{link}, "holds no NMEA or UBX in its first MiB"},
        {{QStringLiteral("file://") + dir.filePath(QStringLiteral("gone.nmea"))}, "No such file"},
        {{dir.path()}, "not a serial port"},
        {{QStringLiteral("--com"), QStringLiteral("5=/dev/null")}, "--com"},
        {{QStringLiteral("--com"), QStringLiteral("2")}, "--com"},
        {{QStringLiteral("--com"), QStringLiteral("2=") + plain}, "holds no NMEA"},
        {{QStringLiteral("--scale"), QStringLiteral("big")}, "--scale"},
        {{QStringLiteral("--scale"), QStringLiteral("nan")}, "from 0.5 to 8"},
        {{QStringLiteral("--scale"), QStringLiteral("inf")}, "from 0.5 to 8"},
        {{QStringLiteral("--scale"), QStringLiteral("0.4")}, "from 0.5 to 8"},
        {{QStringLiteral("--replay"), dir.path()}, "is a folder, not a file"},
        {{QStringLiteral("--replay"), QStringLiteral("/dev/zero")}, "not a regular file"},
        {{QStringLiteral("--time"), QStringLiteral("summer")}, "--time"},
        {{QStringLiteral("--layout"), QStringLiteral("big")}, "--layout"},
        {{QStringLiteral("--size"), QStringLiteral("100x900")}, "--size"},
        {{QStringLiteral("--size"), QStringLiteral("1400")}, "--size"},
        {{QStringLiteral("--after"), QStringLiteral("-1")}, "--after"},
        {{QStringLiteral("/dev/null"), QStringLiteral("/dev/zero"), QStringLiteral("/dev/full")},
         "two DEVICEs at most"},
        {{QStringLiteral("tcp://127.0.0.1:5000"), QStringLiteral("/dev/zero")},
         "/dev/zero is not a serial port"},
        {{QStringLiteral("tcp://localhost")}, "no port"},
        {{QStringLiteral("tcp://localhost:0")}, "out of range"},
        {{QStringLiteral("udp://:65536")}, "out of range"},
        {{QStringLiteral("serial://ttyUSB0")}, "unknown scheme"},
        {{QStringLiteral("tcp://no-such-host.invalid:5000")}, "not found"},
        {{QStringLiteral("--com"), QStringLiteral("2=gpsd://localhost:99999")}, "out of range"},
        {{QStringLiteral("/dev/null")}, "/dev/null is not a serial port"},
        {{QStringLiteral("--record"), dir.path()}, "a folder, not a regular file"},
        {{QStringLiteral("--record"), QStringLiteral("/dev/null")}, "not a regular file"},
        {{QStringLiteral("--record"), plain}, "exists; --record-overwrite"},
        {{QStringLiteral("--record-overwrite")}, "goes with --record"},
        {{replayed, QStringLiteral("--record"), replayed, QStringLiteral("--record-overwrite")},
         "is the file being replayed"},
        {{QStringLiteral("--replay"), replayed, QStringLiteral("--record"), sameByAnotherPath,
          QStringLiteral("--record-overwrite")},
         "is the file being replayed"},
        {{QStringLiteral("--com"), QStringLiteral("2=file://") + replayed,
          QStringLiteral("--record"), sameByAnotherPath},
         "is the file being replayed"},
        {{QStringLiteral("--view"), QStringLiteral("globe")}, "--view wants scatter or history"},
        {{QStringLiteral("--reference"), QStringLiteral("95,0")}, "--reference wants"},
        {{QStringLiteral("--ntrip"), QStringLiteral("http://user:secret@127.0.0.1/M")}, "ntrip://"},
        {{QStringLiteral("--ntrip"), QStringLiteral("ntrip://user:secret@127.0.0.1:2101")},
         "names no mount point"},
        {{QStringLiteral("--ntrip"), QStringLiteral("ntrip://:secret@127.0.0.1/M")},
         "needs a user name"},
    };
    for (const auto &row : rows) {
        const ProgramRun r = RunProgram(row.args, kOffscreen);
        const std::string what = row.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("skywatch: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(row.says))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("secret"))) << r.err.toStdString();
    }
    QFile copy(replayed), original(QString::fromStdString(NmeaDir() + "/telit-he910.log"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == original.readAll()) << "the replayed file changed";
}

// Bytes of a name that are not UTF-8 come back as they were given; UTF-8 reads as text.
TEST(CommandLineNames, ArgumentBytesComeBackUnchanged) {
    const struct {
        QByteArray bytes;
        bool utf8;
    } rows[] = {
        {"day1-\xe9.nmea", false}, {"caf\xc3\xa9.nmea", true},  {"\xed\xa0\x80", false},
        {"\xc0\xaf", false},       {"\xf4\x90\x80\x80", false}, {"\xf0\x9f\x9b\xb0", true},
        {"\xe2\x82", false},       {"\xff\xfe\x80x", false},    {"plain", true},
    };
    for (const auto &row : rows) {
        const QString text = ArgumentText(row.bytes);
        EXPECT_EQ(FileNameBytes(text), row.bytes) << row.bytes.toHex().toStdString();
        if (row.utf8) {
            EXPECT_EQ(text, QString::fromUtf8(row.bytes)) << row.bytes.toHex().toStdString();
        }
    }
}

// skywatch REPLAY --record NAME --screenshot NAME, run by the shell with names that are not UTF-8:
// each file is made under exactly the bytes given, and two such names stay two files.
TEST(CommandLineRun, NamesThatAreNotUtf8ReachTheSystemByteForByte) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    // Qt can neither list nor remove these names: the folder is made and removed by hand.
    std::string d = ::testing::TempDir() + "/names.XXXXXX";
    ASSERT_NE(::mkdtemp(d.data()), nullptr);
    const std::string replay = d + "/cap-\xfe.nmea";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(NmeaDir() + "/telit-he910.log"),
                            QString::fromStdString(d + "/cap.nmea")));
    ASSERT_EQ(::rename((d + "/cap.nmea").c_str(), replay.c_str()), 0);
    // The shell's printf makes the bytes: QProcess would pass its arguments as UTF-8.
    const auto bytes = [](const char *octal) {
        return "\"$(printf '" + std::string(octal) + "')\"";
    };
    const struct {
        const char *name, *octal;
    } records[] = {{"day1-\xe9.nmea", "day1-\\351.nmea"}, {"day1-\xe8.nmea", "day1-\\350.nmea"}};
    for (const auto &record : records) {
        const std::string cmd = "cd '" + d + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                "QT_QPA_PLATFORM=offscreen '" + kProgram.toStdString() + "' " +
                                bytes("cap-\\376.nmea") + " --record " + bytes(record.octal) +
                                " --screenshot " + bytes("shot-\\377.png") +
                                " --after 1.5 >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        struct stat st {};
        EXPECT_EQ(::stat((d + "/" + record.name).c_str(), &st), 0) << record.octal;
        EXPECT_GT(st.st_size, 0) << record.octal;
    }
    struct stat st {};
    EXPECT_EQ(::stat((d + "/shot-\xff.png").c_str(), &st), 0);
    int files = 0;
    if (DIR *listing = ::opendir(d.c_str())) {
        while (const dirent *entry = ::readdir(listing))
            files += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(listing);
    }
    EXPECT_EQ(files, 4) << "a name was changed on its way";
    EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
}

TEST(CommandLineRefusal, NoDisplaySaysHowToRunHeadless) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    const ProgramRun r = RunProgram({QStringLiteral("/nonexistent/tty")}, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--screenshot"))) << r.err.toStdString();
}

TEST(CommandLineRun, VersionAndHelp) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    const ProgramRun version = RunProgram({QStringLiteral("--version")}, {});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("skywatch " SKYWATCH_VERSION)))
        << version.out.toStdString();
    const ProgramRun help = RunProgram({QStringLiteral("--help")}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("COM4"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--com N=PATH")));
}

TEST(CommandLineRun, ADeviceNotThereYetOpensTheWindowWithThePortOff) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("off.png"));
    const ProgramRun r =
        RunProgram({QStringLiteral("/nonexistent/ttyUSB7"), QStringLiteral("--screenshot"), png,
                    QStringLiteral("--after"), QStringLiteral("0.5")},
                   kOffscreen);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(240, 268));
}

TEST(CommandLineRun, DemoShowsTheSimulatedReceiver) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    if (!CSimProcess::Built())
        GTEST_SKIP() << "needs the skywatch-sim simulator in the build tree";
    QTemporaryDir dir;
    const QString demoPng = dir.filePath(QStringLiteral("demo.png"));
    const QString offPng = dir.filePath(QStringLiteral("off.png"));
    const ProgramRun demo = RunProgram({QStringLiteral("--demo"), QStringLiteral("--screenshot"),
                                        demoPng, QStringLiteral("--after"), QStringLiteral("3")},
                                       kOffscreen);
    ASSERT_EQ(demo.exitCode, 0) << demo.err.toStdString();
    const ProgramRun off =
        RunProgram({QStringLiteral("/nonexistent/ttyUSB7"), QStringLiteral("--screenshot"), offPng,
                    QStringLiteral("--after"), QStringLiteral("0.5")},
                   kOffscreen);
    ASSERT_EQ(off.exitCode, 0) << off.err.toStdString();
    const QImage a(demoPng), b(offPng);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    ASSERT_EQ(a.size(), b.size());
    // Satellites used in the fix: green circles on the globe that the empty window lacks.
    const QColor used(64, 138, 94);
    int inDemo = 0, inOff = 0;
    for (int y = 0; y < 155; ++y)
        for (int x = 0; x < 155; ++x) {
            inDemo += QColor(a.pixel(x, y)) == used ? 1 : 0;
            inOff += QColor(b.pixel(x, y)) == used ? 1 : 0;
        }
    EXPECT_GT(inDemo, inOff + 100);
    // The date and position rows differ from the empty record's.
    EXPECT_NE(a.copy(0, 155, 240, 50), b.copy(0, 155, 240, 50));
}

// The window in front is what --screenshot writes: a view opened at start, in front of the dialog
// whatever the dialog's size, with its figures on standard output; the desktop layout asked for
// without a size opens where it fits, within the screen.
TEST(CommandLineRun, ViewsOpenAtStartAndTheScreenshotIsOfThem) {
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "needs the built skywatch program at " << kProgram.toStdString();
    QtTest::SetUpTestSuite(); // the screen the program opens on
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char *says;
        QSize notSize; // the dialog's: the shot is of another window
        QSize atLeast;
    } rows[] = {
        {{QStringLiteral("--view"), QStringLiteral("scatter")}, "fixes ", {240, 268}, {}},
        {{QStringLiteral("--view"), QStringLiteral("history")}, "UTC: GPS ", {240, 268}, {}},
        {{QStringLiteral("--view"), QStringLiteral("scatter"), QStringLiteral("--size"),
          QStringLiteral("1400x900")},
         "fixes ",
         {1400, 900},
         {}},
        {{QStringLiteral("--view"), QStringLiteral("history"), QStringLiteral("--size"),
          QStringLiteral("1400x900")},
         "UTC: GPS ",
         {1400, 900},
         {}},
        {{QStringLiteral("--layout"), QStringLiteral("desktop")}, "", {}, {640, 480}},
        {{QStringLiteral("--view"), QStringLiteral("console")}, "console: text ", {240, 268}, {}},
        {{QStringLiteral("--view"), QStringLiteral("console-hex")},
         "console: hex ",
         {240, 268},
         {}},
        {{QStringLiteral("--view"), QStringLiteral("console-decoded")},
         "console: decoded ",
         {240, 268},
         {}},
        // A second receiver, here the same capture again: the comparison window.
        {{QString::fromStdString(NmeaDir() + "/ublox-neo-m9n-nmea.log")},
         "A less B, median over the satellites both hear: GPS L1 C/A ",
         {240, 268},
         {}},
    };
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    int n = 0;
    for (const auto &row : rows) {
        const QString what = row.args.join(QLatin1Char(' '));
        const QString png = dir.filePath(QStringLiteral("%1.png").arg(++n));
        const ProgramRun r =
            RunProgram(QStringList{QString::fromStdString(NmeaDir() + "/ublox-neo-m9n-nmea.log"),
                                   QStringLiteral("--screenshot"), png, QStringLiteral("--after"),
                                   QStringLiteral("1.5")} +
                           row.args,
                       kOffscreen);
        EXPECT_EQ(r.exitCode, 0) << what.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromLatin1(row.says))) << r.out.toStdString();
        const QImage shot(png);
        ASSERT_FALSE(shot.isNull()) << what.toStdString();
        EXPECT_NE(shot.size(), row.notSize) << what.toStdString() << ": the dialog, not the view";
        EXPECT_GE(shot.width(), row.atLeast.width()) << what.toStdString();
        EXPECT_GE(shot.height(), row.atLeast.height()) << what.toStdString();
        if (row.notSize.isEmpty()) {
            EXPECT_LE(shot.width(), screen.width()) << what.toStdString();
            EXPECT_LE(shot.height(), screen.height()) << what.toStdString();
        }
    }
}

TEST_F(CommandLineTest, ParsesBindingsAndTheScreenshot) {
    const CommandLine c = ParseCommandLine(
        {QStringLiteral("skywatch"), QStringLiteral("--com"), QStringLiteral("2=/dev/ttyACM9"),
         QStringLiteral("--com"), QStringLiteral("1=/dev/ttyUSB5"), QStringLiteral("--screenshot"),
         QStringLiteral("/tmp/x.png"), QStringLiteral("--after"), QStringLiteral("1.5"),
         QStringLiteral("--scale"), QStringLiteral("2"), QStringLiteral("--time"),
         QStringLiteral("utc"), QStringLiteral("--layout"), QStringLiteral("desktop"),
         QStringLiteral("--size"), QStringLiteral("1400x900"),
         QStringLiteral("/dev/nonexistent-tty")});
    ASSERT_EQ(c.action, CommandLine::Action::Run) << c.message.toStdString();
    EXPECT_EQ(c.options.screenshotPath, QStringLiteral("/tmp/x.png"));
    EXPECT_DOUBLE_EQ(c.options.screenshotAfter, 1.5);
    EXPECT_DOUBLE_EQ(c.options.scale, 2.0);
    EXPECT_EQ(c.options.time, display::TimeRule::Utc);
    EXPECT_EQ(c.options.layout, LayoutChoice::Desktop);
    EXPECT_EQ(c.options.size, QSize(1400, 900));
    EXPECT_EQ(ParseCommandLine({QStringLiteral("skywatch")}).options.time,
              display::TimeRule::Local);
    EXPECT_FALSE(c.demo);
    QTemporaryDir emptyDev;
    BindPorts(c, emptyDev.path());
    EXPECT_EQ(platform::PortDevice(1), "/dev/ttyUSB5");
    EXPECT_EQ(platform::PortDevice(2), "/dev/ttyACM9");
    EXPECT_EQ(platform::PortDevice(3), "/dev/ttyS2");
    EXPECT_EQ(platform::PortDevice(4), "/dev/nonexistent-tty");

    // Without DEVICE and with nothing found, COM4 stays the fourth on-board port.
    BindPorts(ParseCommandLine({QStringLiteral("skywatch")}), emptyDev.path());
    EXPECT_EQ(platform::PortDevice(4), "/dev/ttyS3");
    EXPECT_EQ(platform::PortDevice(1), "/dev/ttyS0");

    const CommandLine replay =
        ParseCommandLine({QStringLiteral("skywatch"), QStringLiteral("--replay"),
                          QString::fromStdString(SourceDir() + "/res/sample.nmea")});
    EXPECT_EQ(replay.action, CommandLine::Action::Run) << replay.message.toStdString();
    EXPECT_TRUE(replay.demo);
}

TEST_F(CommandLineTest, DiscoveryPrefersByIdThenUsbThenAcm) {
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    const QString root = dev.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("serial/by-id")));
    for (const char *name : {"ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS0"})
        ASSERT_TRUE(Touch(root + QLatin1Char('/') + QString::fromLatin1(name)));
    const QString byId = root + QStringLiteral("/serial/by-id/usb-u-blox_GNSS-if00");
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/ttyACM0"), byId));

    EXPECT_EQ(DiscoverReceiver(root), byId);
    ASSERT_TRUE(QFile::remove(byId));
    EXPECT_EQ(DiscoverReceiver(root), root + QStringLiteral("/ttyUSB2")) << "numeric order";
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/ttyUSB2")));
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/ttyUSB10")));
    EXPECT_EQ(DiscoverReceiver(root), root + QStringLiteral("/ttyACM0"));
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/ttyACM0")));
    EXPECT_EQ(DiscoverReceiver(root), QString()) << "ttyS0 is no receiver";

    ASSERT_TRUE(Touch(root + QStringLiteral("/ttyUSB0")));
    BindPorts(ParseCommandLine({QStringLiteral("skywatch")}), root);
    EXPECT_EQ(platform::PortDevice(4), (root + QStringLiteral("/ttyUSB0")).toStdString());
    BindPorts(ParseCommandLine({QStringLiteral("skywatch"), QStringLiteral("/dev/gps0")}), root);
    EXPECT_EQ(platform::PortDevice(4), "/dev/gps0") << "DEVICE wins over discovery";
}

// Opening a line resets an Arduino or a printer board: those are passed over, by their by-id
// name or by the USB vendor of the device behind them (a fake sysfs here).
TEST_F(CommandLineTest, DiscoveryPrefersReceiversAndPassesOverOtherBoards) {
    QTemporaryDir dev, sys;
    ASSERT_TRUE(dev.isValid() && sys.isValid());
    const QString byId = dev.path() + QStringLiteral("/serial/by-id/");
    ASSERT_TRUE(QDir().mkpath(byId));
    const QString arduino = byId + QStringLiteral("usb-Arduino__www.arduino.cc__0043_7583-if00");
    const QString ftdi = byId + QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString ublox =
        byId + QStringLiteral("usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00");
    for (const char *name : {"ttyACM0", "ttyACM1", "ttyUSB3"})
        ASSERT_TRUE(Touch(dev.path() + QLatin1Char('/') + QString::fromLatin1(name)));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyACM0"), arduino));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB3"), ftdi));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyACM1"), ublox));
    // Two USB lines known only by their vendor: /dev/null (1:3) and /dev/zero (1:5) stand in.
    const struct {
        const char *node, *device, *vendor;
    } usb[] = {{"ttyUSB0", "1:3", "2341"}, {"ttyUSB1", "1:5", "1546"}};
    for (const auto &u : usb) {
        const QString node = QString::fromLatin1(u.node);
        const QString entry = sys.path() + QStringLiteral("/dev/char/") + QLatin1String(u.device);
        const QString usbDevice = sys.path() + QStringLiteral("/devices/") + node;
        ASSERT_TRUE(QDir().mkpath(entry) && QDir().mkpath(usbDevice + QStringLiteral("/if0")));
        ASSERT_TRUE(QFile::link(sys.path() + QStringLiteral("/class/tty"),
                                entry + QStringLiteral("/subsystem")));
        ASSERT_TRUE(
            QFile::link(usbDevice + QStringLiteral("/if0"), entry + QStringLiteral("/device")));
        for (const auto &[file, text] :
             {std::pair{"/idVendor", u.vendor}, {"/idProduct", "0001"}}) {
            QFile f(usbDevice + QLatin1String(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        const QString devNode = QString::fromLatin1(u.device) == QStringLiteral("1:3")
                                    ? QStringLiteral("/dev/null")
                                    : QStringLiteral("/dev/zero");
        ASSERT_TRUE(QFile::link(devNode, dev.path() + QLatin1Char('/') + node));
    }

    Discovery found = DiscoverReceivers(dev.path(), sys.path());
    EXPECT_EQ(found.chosen, ublox);
    EXPECT_EQ(found.others, (QStringList{dev.path() + QStringLiteral("/ttyUSB1"), ftdi}));
    EXPECT_EQ(found.passedBy, (QStringList{arduino + QStringLiteral(" (Arduino)"),
                                           dev.path() + QStringLiteral("/ttyUSB0 (Arduino)")}));

    // Only the Arduinos left: nothing is chosen.
    for (const QString &gone :
         {ublox, ftdi, dev.path() + QStringLiteral("/ttyUSB1"),
          dev.path() + QStringLiteral("/ttyUSB3"), dev.path() + QStringLiteral("/ttyACM1")})
        ASSERT_TRUE(QFile::remove(gone));
    found = DiscoverReceivers(dev.path(), sys.path());
    EXPECT_EQ(found.chosen, QString());
    EXPECT_EQ(found.passedBy.size(), 2);
}

TEST_F(CommandLineTest, PortListShowsEachDeviceAsTooltip) {
    CPtyPair pty;
    ASSERT_TRUE(pty.Valid());
    QTemporaryDir emptyDev;
    BindPorts(ParseCommandLine({QStringLiteral("skywatch"), QStringLiteral("--com"),
                                QStringLiteral("2=/dev/ttyACM3"),
                                QString::fromStdString(pty.SlavePath())}),
              emptyDev.path());
    CStatusDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.UpdateToolTips();
    auto *list = qobject_cast<QComboBox *>(dlg.GetDlgItem(ctl::kPortList));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentText(), QStringLiteral("COM4")) << "DEVICE is opened as COM4";
    const QString want[] = {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyACM3"),
                            QStringLiteral("/dev/ttyS2"), QString::fromStdString(pty.SlavePath())};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list->itemData(i, Qt::ToolTipRole).toString(), want[i]) << "COM" << i + 1;
    EXPECT_FALSE(list->itemData(4, Qt::ToolTipRole).isValid()) << "Close names no device";
}
