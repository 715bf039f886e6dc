// The help on F1: the guide written to the user's temporary folder only
// where nothing is, a file already there opened as it is, never written
// through a planted link, removed when only a part of it could be written,
// and string 136 when it cannot be shown. The program's resources are replaced by tables of the test.

#include "app/help_file.h"
#include "app/varnock_dlg.h"
#include "common/user_files.h"
#include "qt_test_support.h"
#include "resources/resource_data.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The guide served by the test's resource table; a written help file must hold exactly these
// bytes, compared byte for byte after each F1.
const char kGuideText[] = "<!DOCTYPE html><html><head><title>Kyx Upgrade</title></head>"
                          "<body><h1>Kyx Upgrade</h1><p>Press Check, then Upgrade.</p></body></html>";
const auto* kGuide = reinterpret_cast<const uint8_t*>(kGuideText);
// Size leaves out the literal's closing NUL, so a written file holds no trailing zero byte; the
// cases cut it at kGuideSize / 2 and kGuideSize / 3 to get a part of it.
const uint32_t kGuideSize = sizeof kGuideText - 1;

// One entry spanning the whole guide; init registers it before every test, so each case starts
// with the full guide available unless it registers another table.
const ResourceEntry kWithGuide[] = {{152, "CHM", kGuide, kGuide + kGuideSize}};
// The same entry cut to a single byte: the resource is present but too short, and
// f1WithoutTheGuide expects it to be handled as no guide at all.
const ResourceEntry kOneByteGuide[] = {{152, "CHM", kGuide, kGuide + 1}};

// A narrow std::string because PrepareHelpFile and the POSIX calls below take it as a C path.
std::string HelpPath() { return (qttest::TestFolder() + QString::fromLatin1(HELP_FILE_NAME)).toStdString(); }

// Gives empty bytes both for a missing file and for an empty one, so checks that must tell these
// apart also use lstat or access.
QByteArray ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates first so a fixture never keeps bytes of an earlier case; a failed open is silent and
// shows up later as a mismatched comparison.
void WriteAll(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

}  // namespace

// Stands in for the desktop's handler of file URLs.
class CUrlRecorder : public QObject {
    Q_OBJECT
public:
    // URLs in the order they arrived; each F1 that reaches the desktop adds one, so the count
    // tells how many times the guide was opened.
    QList<QUrl> m_urls;
public slots:
    // Stays a slot because QDesktopServices calls it by the name "open" given in initTestCase.
    void open(const QUrl& url) { m_urls.append(url); }
};

class CHelpFileTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void prepareHelpFile_data();
    void prepareHelpFile();
    void partlyWrittenFileIsRemoved();
    void f1WritesOnceThenReuses();
    void f1OpensAnExistingFileUnchanged();
    void f1SaysWhereTheGuideIsWhenTheDesktopCannotOpenIt();
    void f1RefusesAPlantedLink();
    void f1WithoutTheGuide_data();
    void f1WithoutTheGuide();
    void f1LogsWhyItRefusesWhatIsThere_data();
    void f1LogsWhyItRefusesWhatIsThere();
    void f1InTheSharedTmp_data();
    void f1InTheSharedTmp();

private:
    // Lives for the whole test case as the file URL handler, so any file URL the program opens
    // lands here.
    CUrlRecorder m_recorder;
};

void CHelpFileTest::initTestCase()
{
    // f1SaysWhereTheGuideIsWhenTheDesktopCannotOpenIt unsets this handler and sets it again with
    // the same receiver and slot name, so both places must agree.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_recorder, "open");
}

// Unset before the recorder is destroyed, so the desktop services never hold a handler that is
// gone.
void CHelpFileTest::cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

void CHelpFileTest::init()
{
    // Reset for every test because several tests register an empty or one-byte table that would
    // otherwise carry over.
    RegisterResourceTable(kWithGuide);
    m_recorder.m_urls.clear();
    // A file left at the path would turn a Written result into Existing and change what F1 opens.
    unlink(HelpPath().c_str());
}

// What is at the path before, and what F1's file preparation does with it:
// anything of the user's is used as it is, whatever it holds; the guide is
// fetched and written only where nothing is.
void CHelpFileTest::prepareHelpFile_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("guide");
    // HelpFileResult kept as int so the data rows can hold it and QTEST can compare it.
    QTest::addColumn<int>("result");
    // The errno reported through PrepareHelpFile's last argument; 0 in every row that succeeds.
    QTest::addColumn<int>("error");
    // Whether the guide loader was called: only the rows with nothing at the path expect it.
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QByteArray>("after");  // what the file holds after; empty: no file
    const QByteArray guide(kGuideText, kGuideSize);
    const auto existing = static_cast<int>(HelpFileResult::Existing);
    const auto failed = static_cast<int>(HelpFileResult::Failed);
    QTest::newRow("nothing") << "nothing" << true << static_cast<int>(HelpFileResult::Written) << 0 << true
                             << guide;
    // The umask would leave the owner nothing to read it with (0200 at 0477).
    QTest::newRow("nothing, umask 0477") << "umask" << true << static_cast<int>(HelpFileResult::Written) << 0
                                         << true << guide;
    // The loader returns null here: NoGuide, error 0, and no file may be left.
    QTest::newRow("nothing, no guide") << "nothing" << false << static_cast<int>(HelpFileResult::NoGuide) << 0
                                       << true << QByteArray();
    // Every row with a regular file already there expects Existing without loading, whether it
    // holds the guide, an older one, half of it or nothing.
    QTest::newRow("the same guide") << "same" << true << existing << 0 << false << guide;
    QTest::newRow("an older guide") << "other" << true << existing << 0 << false
                                    << QByteArray("<html>an older guide</html>");
    QTest::newRow("a part of the guide") << "part" << true << existing << 0 << false << guide.left(kGuideSize / 2);
    QTest::newRow("an empty file") << "empty" << true << existing << 0 << false << QByteArray();
    QTest::newRow("an older guide, no guide carried") << "other" << false << existing << 0 << false
                                                      << QByteArray("<html>an older guide</html>");
    // Both links fail with ELOOP, whether or not the target exists, and neither is followed.
    QTest::newRow("a symbolic link") << "link" << true << failed << ELOOP << false << QByteArray();
    QTest::newRow("a dangling symbolic link") << "dangling" << true << failed << ELOOP << false << QByteArray();
    // A folder and a FIFO are refused with EPERM.
    QTest::newRow("a folder") << "folder" << true << failed << EPERM << false << QByteArray();
    QTest::newRow("a FIFO") << "fifo" << true << failed << EPERM << false << QByteArray();
    // Giving a file to another owner needs root, so this row exists only when the test runs as
    // root.
    if (geteuid() == 0)
        QTest::newRow("another user's file") << "foreign" << true << failed << EPERM << false << QByteArray();
}

void CHelpFileTest::prepareHelpFile()
{
    QFETCH(QString, before);
    QFETCH(bool, guide);
    QFETCH(QByteArray, after);
    const std::string path = HelpPath();
    // Link target beside the help file; removed at the start and the end so one row's target never
    // shows in the next.
    const std::string target = path + ".target";
    unlink(target.c_str());
    // rmdir as well, because a folder row that failed before its cleanup would leave a folder at
    // the path.
    rmdir(path.c_str());
    if (before == QLatin1String("same"))
        WriteAll(path, QByteArray(kGuideText, kGuideSize));
    else if (before == QLatin1String("other"))
        WriteAll(path, QByteArray("<html>an older guide</html>"));
    else if (before == QLatin1String("part"))
        WriteAll(path, QByteArray(kGuideText, kGuideSize / 2));
    else if (before == QLatin1String("empty"))
        WriteAll(path, QByteArray());
    else if (before == QLatin1String("link")) {
        // The target holds known text, read back at the end to show nothing was written through
        // the link.
        WriteAll(target, QByteArray("not yours"));
        QCOMPARE(symlink(target.c_str(), path.c_str()), 0);
    } else if (before == QLatin1String("dangling"))
        QCOMPARE(symlink(target.c_str(), path.c_str()), 0);
    else if (before == QLatin1String("folder"))
        QCOMPARE(mkdir(path.c_str(), 0700), 0);
    else if (before == QLatin1String("fifo"))
        QCOMPARE(mkfifo(path.c_str(), 0600), 0);
    else if (before == QLatin1String("foreign")) {
        WriteAll(path, QByteArray("someone else's"));
        // chown needs root, which is why the data row is added only under geteuid() == 0.
        QCOMPARE(chown(path.c_str(), 12345, 12345), 0);
    }

    struct stat st {};
    // lstat describes a link itself and not its target; inode and modification second let the
    // checks prove that an existing item was neither replaced nor rewritten.
    const bool existed = lstat(path.c_str(), &st) == 0;
    const auto inode = st.st_ino;
    const auto mtime = st.st_mtim.tv_sec;

    bool loaded = false;
    // Starts at -1 so a call that never sets the error fails the comparison with the expected 0.
    int error = -1;
    // umask returns the old mask, put back right after the call; at 0477 a file made 0600 would
    // get 0600 & ~0477 = 0200, yet the row expects 0600, so the mode must come out 0600 whatever
    // the umask.
    const mode_t mask = umask(before == QLatin1String("umask") ? 0477 : 0022);
    const HelpFileResult result = PrepareHelpFile(
        path,
        [&](uint32_t* size) -> const uint8_t* {
            loaded = true;
            if (!guide)
                return nullptr;
            *size = kGuideSize;
            return kGuide;
        },
        &error);
    umask(mask);
    QTEST(static_cast<int>(result), "result");
    QTEST(error, "error");
    QTEST(loaded, "loaded");
    // For both success results the file holds the expected bytes and is a regular file, not a
    // link.
    if (result == HelpFileResult::Existing || result == HelpFileResult::Written) {
        QCOMPARE(ReadAll(path), after);
        QCOMPARE(lstat(path.c_str(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // An item that was already there must keep its inode and its modification second.
        if (existed) {
            QCOMPARE(st.st_ino, inode);
            QCOMPARE(st.st_mtim.tv_sec, mtime);
        } else {
            // A newly made file must be owner read-write and nothing more.
            QCOMPARE(st.st_mode & 0777, 0600u);
        }
    } else if (!existed) {
        QVERIFY(lstat(path.c_str(), &st) != 0);
    } else {
        // What was there is still there, as it was.
        QCOMPARE(lstat(path.c_str(), &st), 0);
        // A refused item stays in place: same inode, not replaced and not removed.
        QCOMPARE(st.st_ino, inode);
    }
    // Nothing was written through the link.
    if (before == QLatin1String("link"))
        QCOMPARE(ReadAll(target), QByteArray("not yours"));
    // The dangling link's target must still not exist, so the call neither followed the link nor
    // created the target.
    if (before == QLatin1String("dangling"))
        QVERIFY(access(target.c_str(), F_OK) != 0);
    // All three forms are removed, since each row may leave a different one.
    unlink(path.c_str());
    rmdir(path.c_str());
    unlink(target.c_str());
}

// A write cut short (here by a file size limit) leaves no part of the guide.
void CHelpFileTest::partlyWrittenFileIsRemoved()
{
    const std::string path = HelpPath();
    // Forked so that the file size limit and the ignored SIGXFSZ never reach the test process
    // itself.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which would kill the child; ignored, the
        // write fails with EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        // A third of the guide, so the write stops partway through.
        const rlimit limit{kGuideSize / 3, kGuideSize / 3};
        setrlimit(RLIMIT_FSIZE, &limit);
        int error = 0;
        const HelpFileResult result = PrepareHelpFile(
            path,
            [](uint32_t* size) {
                *size = kGuideSize;
                return kGuide;
            },
            &error);
        // _exit leaves the child without running the test process's cleanup; status 0 tells the
        // parent the result was Failed with EFBIG.
        _exit(result == HelpFileResult::Failed && error == EFBIG ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // No part of the guide may be left at the path after the cut-short write.
    QVERIFY(access(path.c_str(), F_OK) != 0);
}

void CHelpFileTest::f1WritesOnceThenReuses()
{
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // The first F1 writes the guide and opens it exactly once.
    QTest::keyClick(&dlg, Qt::Key_F1);
    const QUrl expected = QUrl::fromLocalFile(QString::fromStdString(HelpPath()));
    QCOMPARE(m_recorder.m_urls, QList<QUrl>{expected});
    QCOMPARE(ReadAll(HelpPath()), QByteArray(kGuideText, kGuideSize));

    // Mark the file: a reuse leaves it as it is.
    struct stat before {};
    QCOMPARE(stat(HelpPath().c_str(), &before), 0);
    // Sets both times to a fixed old value; rewriting the file on the second F1 would move the
    // modification time and fail the check.
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    QCOMPARE(utimensat(AT_FDCWD, HelpPath().c_str(), old, 0), 0);
    QTest::keyClick(&dlg, Qt::Key_F1);
    QCOMPARE(m_recorder.m_urls.size(), 2);
    struct stat after {};
    QCOMPARE(stat(HelpPath().c_str(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, static_cast<time_t>(1000000));
}

// A file already at the path is the guide F1 opens, whatever it holds and
// however old it is; the program need not even carry a guide.
void CHelpFileTest::f1OpensAnExistingFileUnchanged()
{
    const QByteArray mine("<html>a guide of my own</html>");
    WriteAll(HelpPath(), mine);
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    QCOMPARE(utimensat(AT_FDCWD, HelpPath().c_str(), old, 0), 0);
    // An empty table: the program carries no guide, yet the file already there must still be
    // opened.
    RegisterResourceTable({});

    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // A box answerer that must see nothing; if a box does appear, its text becomes the failure
    // message.
    qttest::CBoxAnswerer noBox(QMessageBox::Ok, 2000);
    QTest::keyClick(&dlg, Qt::Key_F1);
    QVERIFY2(!noBox.m_record.seen, qPrintable(noBox.m_record.text));
    QCOMPARE(m_recorder.m_urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(HelpPath()))});
    QCOMPARE(ReadAll(HelpPath()), mine);
    struct stat st {};
    QCOMPARE(stat(HelpPath().c_str(), &st), 0);
    QCOMPARE(st.st_mtim.tv_sec, static_cast<time_t>(1000000));
}

// Without a handler for the guide (the offscreen platform opens nothing by
// itself) a warning box gives the guide's full path; the guide is there.
void CHelpFileTest::f1SaysWhereTheGuideIsWhenTheDesktopCannotOpenIt()
{
    // Without a handler opening the URL fails; the handler is set again right after the key press,
    // before any check can return early.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    qttest::CBoxAnswerer answer(QMessageBox::Ok);
    QTest::keyClick(&dlg, Qt::Key_F1);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_recorder, "open");
    QVERIFY(answer.m_record.seen);
    QCOMPARE(answer.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(answer.m_record.icon, QMessageBox::Warning);
    QCOMPARE(answer.m_record.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QString full = QFileInfo(QString::fromStdString(HelpPath())).absoluteFilePath();
    // The path in the box must be absolute so the user can open it from anywhere.
    QVERIFY(full.startsWith(QLatin1Char('/')));
    QCOMPARE(answer.m_record.text, QStringLiteral("The user guide could not be opened on this desktop.\n\n"
                                                  "Open this file in a web browser:\n") +
                                       full);
    QCOMPARE(ReadAll(HelpPath()), QByteArray(kGuideText, kGuideSize));
}

void CHelpFileTest::f1RefusesAPlantedLink()
{
    const std::string target = HelpPath() + ".victim";
    WriteAll(target, QByteArray("someone else's file"));
    QCOMPARE(symlink(target.c_str(), HelpPath().c_str()), 0);

    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    qttest::CBoxAnswerer answer(QMessageBox::Ok);
    QTest::keyClick(&dlg, Qt::Key_F1);
    QVERIFY(answer.m_record.seen);
    // A refused link gives the same text as a missing guide, and nothing is opened.
    QCOMPARE(answer.m_record.text, QStringLiteral("Help.chm is not exist in the current directory!"));
    QCOMPARE(answer.m_record.title, QStringLiteral("Warning"));
    QCOMPARE(answer.m_record.icon, QMessageBox::Warning);
    QVERIFY(m_recorder.m_urls.isEmpty());
    QCOMPARE(ReadAll(target), QByteArray("someone else's file"));
    unlink(target.c_str());
}

void CHelpFileTest::f1WithoutTheGuide_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("no guide resource") << "empty";
    QTest::newRow("a one-byte guide resource") << "one byte";
}

void CHelpFileTest::f1WithoutTheGuide()
{
    QFETCH(QString, table);
    if (table == QLatin1String("empty"))
        RegisterResourceTable({});
    else
        RegisterResourceTable(kOneByteGuide);
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    qttest::CBoxAnswerer answer(QMessageBox::Ok);
    QTest::keyClick(&dlg, Qt::Key_F1);
    QVERIFY(answer.m_record.seen);
    QCOMPARE(answer.m_record.text, QStringLiteral("Help.chm is not exist in the current directory!"));
    QVERIFY(m_recorder.m_urls.isEmpty());
    // With no guide or a one-byte one, no file may be created at the path.
    QVERIFY(access(HelpPath().c_str(), F_OK) != 0);
}

void CHelpFileTest::f1LogsWhyItRefusesWhatIsThere_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a symbolic link") << "link" << "Too many levels of symbolic links";
    // EPERM, whose number is also the cancel's.
    QTest::newRow("a folder") << "folder" << "Operation not permitted";
}

// String 136, and the log says what was refused and why, in the system's
// words.
void CHelpFileTest::f1LogsWhyItRefusesWhatIsThere()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    if (what == QLatin1String("link"))
        QCOMPARE(symlink((HelpPath() + ".target").c_str(), HelpPath().c_str()), 0);
    else
        QCOMPARE(mkdir(HelpPath().c_str(), 0700), 0);
    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    qttest::CBoxAnswerer answer(QMessageBox::Ok);
    QTest::keyClick(&dlg, Qt::Key_F1);
    // Both removals run right after the key press, before any check, so a failed check never
    // leaves the folder or link for the next test.
    rmdir(HelpPath().c_str());
    unlink(HelpPath().c_str());
    QVERIFY(answer.m_record.seen);
    QCOMPARE(answer.m_record.text, QStringLiteral("Help.chm is not exist in the current directory!"));
    // The log line gives the path and the system's text for the errno, ending in CRLF.
    const QString line = QStringLiteral("Help: %1: %2\r\n").arg(QString::fromStdString(HelpPath()), reason);
    QVERIFY2(QString::fromStdString(dlg.m_engine.m_log.m_strPending).contains(line),
             dlg.m_engine.m_log.m_strPending.c_str());
}

void CHelpFileTest::f1InTheSharedTmp_data()
{
    QTest::addColumn<QString>("temp");  // TMPDIR; XDG_RUNTIME_DIR is unset
    QTest::addColumn<int>("mode");      // of the user's own folder, made before; 0: missing
    // Rows: no TMPDIR with the folder missing, so it must be made; TMPDIR /tmp with the folder
    // already 0700; the folder at 0755, which is refused.
    QTest::newRow("no TMPDIR: the user's own folder, made") << "" << 0;
    QTest::newRow("TMPDIR=/tmp: the user's own folder") << "/tmp" << 0700;
    QTest::newRow("the user's own folder of mode 0755: refused") << "/tmp/" << 0755;
}

// Where the temporary folder would be the shared /tmp, the guide goes to the
// user's own folder in it; when that cannot be used, string 136, and the log
// says why.
void CHelpFileTest::f1InTheSharedTmp()
{
    QFETCH(QString, temp);
    QFETCH(int, mode);
    // Each row gets a new parent folder, so a user folder made by one row is never seen by the
    // next.
    static int cases = 0;
    const QString parent = qttest::TestFolder() + QStringLiteral("shared%1/").arg(++cases);
    QVERIFY(QDir().mkpath(parent));
    // Made beforehand only in rows with a nonzero mode; the first row leaves it for the program to
    // make.
    const QString own = QString::fromStdString(UserFolderIn(parent.toStdString()));
    if (mode != 0) {
        QCOMPARE(mkdir(QFile::encodeName(own).constData(), 0700), 0);
        // chmod after mkdir, since the mode given to mkdir is cut by the umask.
        QCOMPARE(chmod(QFile::encodeName(own).constData(), static_cast<mode_t>(mode)), 0);
    }
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    const QByteArray oldParent = qgetenv(USER_FOLDER_PARENT_VARIABLE);
    // The guard puts all three variables back on every exit, including a failed QVERIFY.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTemp);
        qputenv(USER_FOLDER_PARENT_VARIABLE, oldParent);
    });
    qunsetenv("XDG_RUNTIME_DIR");
    if (temp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temp.toLocal8Bit());
    // Points the user-folder lookup at the test's own parent folder.
    qputenv(USER_FOLDER_PARENT_VARIABLE, QFile::encodeName(parent));

    CVarnockDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // A longer wait only in the row where a box is expected.
    qttest::CBoxAnswerer answer(QMessageBox::Ok, mode == 0755 ? 20000 : 2000);
    QTest::keyClick(&dlg, Qt::Key_F1);
    const QString guide = own + QStringLiteral("/KyxUpgradeHelp.html");
    if (mode != 0755) {
        QVERIFY2(!answer.m_record.seen, qPrintable(answer.m_record.text));
        QCOMPARE(m_recorder.m_urls, QList<QUrl>{QUrl::fromLocalFile(guide)});
        QCOMPARE(ReadAll(guide.toStdString()), QByteArray(kGuideText, kGuideSize));
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(own).constData(), &st), 0);
        // 07777 takes in the setuid, setgid and sticky bits, so any extra bit fails the check too.
        QCOMPARE(st.st_mode & 07777, 0700u);
        return;
    }
    QVERIFY(answer.m_record.seen);
    QCOMPARE(answer.m_record.text, QStringLiteral("Help.chm is not exist in the current directory!"));
    QVERIFY(m_recorder.m_urls.isEmpty());
    // The refused folder must have nothing written into it.
    QVERIFY(QDir(own).isEmpty());
    // The log names the mode found and the mode required.
    const QString line = QStringLiteral("Help: The folder %1 has mode 0755, not 0700.").arg(own);
    QVERIFY2(QString::fromStdString(dlg.m_engine.m_log.m_strPending).contains(line),
             dlg.m_engine.m_log.m_strPending.c_str());
}

KYX_QTEST_MAIN(CHelpFileTest)
#include "help_file_test.moc"
