/*
 * Checks TUIStringRepository, a singleton whose first Instance() prepares a per-user folder from
 * the shipped StartUp/.Quillmarsh folder, reads the language code from lang.ini and loads the
 * matching language file for GetString. The Repository fixture frees the singleton after each
 * test, so every test starts again with its own TTestEnv, and its helpers map file names to the
 * per-user and shipped copies. The cases cover copying and the .version stamp, parsing of the
 * language code, Reload, and failures that leave an empty store which returns the caller's
 * default. They also cover how TPaths::DocumentsPath picks the documents folder from the XDG
 * settings.
 */
#include "TestEnv.h"
#include "TextsTestUtil.h"
#include "uPaths.h"
#include "uUIStringRepository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using TextsTest::Bom;
using TextsTest::ReadBytes;
using TextsTest::WriteBytes;

namespace {

// Language files that the shipped folder holds and the repository copies; lang.ini is listed apart
// because it holds the choice, not strings.
const QStringList LanguageFiles = {"NL.ini", "UK.ini", "DE.ini", "FR.ini", "IT.ini", "ES.ini"};

class Repository : public ::testing::Test
{
protected:
    // Without this the singleton would outlive the test, and the next Instance() would not redo
    // the folder setup in the next test's environment.
    void TearDown() override { TUIStringRepository::FreeInstance(); }

    QString User(const QString &AName) const { return env.PerUserFolder() + "/" + AName; }
    QString Shipped(const QString &AName) const
    {
        return env.ExecutableDir() + "/StartUp/.Quillmarsh/" + AName;
    }
    void WriteLangIni(const QByteArray &AValue) const
    {
        // Writes lang.ini in the layout UpdateFile produces; AValue is the raw value, quotes
        // included.
        ASSERT_TRUE(WriteBytes(User("lang.ini"), Bom + "[default]\nlanguage=" + AValue + "\n\n"));
    }
    static TUIStringRepository *Repo() { return TUIStringRepository::Instance(); }
    // "<default>" as the fallback lets tests tell a string that was not found from one that was
    // loaded.
    static QString Open() { return Repo()->GetString("uMain", "strbtnOpen", "<default>"); }

    TTestEnv env;
};

// Restores the working directory however the test ends.
class TCwdGuard
{
public:
    // FOld is captured in the initializer, before setCurrent changes the directory.
    explicit TCwdGuard(const QString &ADir) : FOld(QDir::currentPath()) { QDir::setCurrent(ADir); }
    ~TCwdGuard() { QDir::setCurrent(FOld); }

private:
    QString FOld;
};

} // namespace

TEST_F(Repository, FirstStartWithTheShippedFolderCopiesEverything)
{
    env.InstallShippedFolder();
    // The per-user folder must not exist yet, so this is a real first start.
    ASSERT_FALSE(QFileInfo::exists(env.PerUserFolder()));
    // With no per-user lang.ini, the shipped one is copied, and its choice selects UK.ini.
    EXPECT_EQ(Repo()->IniPath(), User("UK.ini"));
    EXPECT_EQ(Open(), "Open");
    for (const QString &name : LanguageFiles + QStringList{"lang.ini"})
        EXPECT_EQ(ReadBytes(User(name)), ReadBytes(Shipped(name))) << name.toStdString();
    EXPECT_EQ(ReadBytes(User(".version")), QByteArray("1.0.0"));
}

TEST_F(Repository, TheShippedLanguageChoiceWinsOverSeeding)
{
    env.InstallShippedFolder();
    // The shipped lang.ini replaces the seed and is copied byte for byte: no BOM is added and the
    // quotes stay.
    ASSERT_TRUE(WriteBytes(Shipped("lang.ini"), "[default]\nlanguage='DE'\n"));
    EXPECT_EQ(Repo()->IniPath(), User("DE.ini"));
    EXPECT_EQ(Open(), QStringLiteral("Öffnen"));
    EXPECT_EQ(ReadBytes(User("lang.ini")), QByteArray("[default]\nlanguage='DE'\n"));
}

TEST_F(Repository, FirstStartWithoutShippedFolderSeedsUkAndStaysEmpty)
{
    // With no shipped folder nothing loads, yet lang.ini is still seeded with UK and the stamp is
    // written.
    EXPECT_TRUE(Repo()->IniPath().isEmpty());
    EXPECT_EQ(ReadBytes(User("lang.ini")), QByteArray("\xEF\xBB\xBF[default]\nlanguage=UK\n\n"));
    EXPECT_EQ(ReadBytes(User(".version")), QByteArray("1.0.0"));
    for (const QString &name : LanguageFiles)
        EXPECT_FALSE(QFileInfo::exists(User(name)));
    // An empty store returns the default argument unchanged, quotes included.
    EXPECT_EQ(Repo()->GetString("uMain", "strbtnOpen", "'as given'"), "'as given'");
}

TEST_F(Repository, LanguageCodeIsTrimmedAndUnquotedOnce)
{
    struct TCase
    {
        QByteArray LangIni; // whole file
        QString Expected;   // file name loaded, empty for an empty store
    };
    // clang-format off
    const TCase cases[] = {
        {"[default]\nlanguage='DE'\n",               "DE.ini"},
        {"[default]\nlanguage=NL\n",                 "NL.ini"},
        {"[default]\nlanguage=  'FR'  \n",           "FR.ini"},  // blanks outside the quotes
        {"[default]\nlanguage=\x01'ES'\t\n",         "ES.ini"},  // control characters trimmed
        {"[default]\nlanguage=' IT '\n",             ""},        // blanks inside stay
        {"[default]\nlanguage=uk\n",                 ""},        // no change of case
        {"[default]\nlanguage=''\n",                 ""},        // empty code
        {"[default]\nlanguage=\n",                   ""},        // present empty value
        {"[default]\nlanguage='\n",                  ""},        // a lone quote stays
        {"[default]\nlanguage=''IT''\n",             ""},        // only one pair goes
        {"[default]\nlanguage\n",                    "UK.ini"},  // key without value
        {"[other]\nlanguage=DE\n",                   "UK.ini"},  // no section
        {"[default]\nlang=DE\n",                     "UK.ini"},  // no key
        {"[DEFAULT]\r\nLANGUAGE='IT'\r\n",           "IT.ini"},  // names ignore case
        {"\xEF\xBB\xBF[default]\nlanguage='ES'\n\n", "ES.ini"},
        {"[default]\nlanguage=DE\xFF\n",             "UK.ini"},  // undecodable
        {"",                                         "UK.ini"},
    };
    // clang-format on
    env.InstallShippedFolder();
    // Each case rewrites lang.ini and frees the singleton, so the next Instance() reads the choice
    // again.
    for (const TCase &c : cases) {
        ASSERT_TRUE(WriteBytes(User("lang.ini"), c.LangIni));
        TUIStringRepository::FreeInstance();
        // A value that is present but names no existing file gives an empty path; for ''IT'' one
        // pair of quotes goes, leaving 'IT.ini', which does not exist. A choice with no key, no
        // section or undecodable bytes falls back to UK.ini instead.
        const QString expected = c.Expected.isEmpty() ? QString() : User(c.Expected);
        EXPECT_EQ(Repo()->IniPath(), expected) << c.LangIni.toStdString();
        if (expected.isEmpty()) {
            EXPECT_EQ(Open(), "<default>");
        }
        // The repository never rewrites an existing choice.
        EXPECT_EQ(ReadBytes(User("lang.ini")), c.LangIni);
    }
}

TEST_F(Repository, LanguageChoiceThatIsAFolderGivesUk)
{
    env.InstallShippedFolder();
    ASSERT_TRUE(QDir().mkpath(User("lang.ini")));
    // A folder where lang.ini should be cannot be read, so it counts as no choice and UK is used.
    EXPECT_EQ(Repo()->IniPath(), User("UK.ini"));
}

// In this table only the readable stamps that differ from 1.0.0 after trimming cause deletion;
// missing, empty and undecodable stamps keep the files, and blanks or a BOM around the version
// still count as current.
TEST(RepositoryStamp, StaleStampDeletesTheLanguageFilesBeforeCopying)
{
    struct TCase
    {
        const char *Name;
        QByteArray Stamp; // null: no stamp file
        bool Deleted;
    };
    // clang-format off
    const TCase cases[] = {
        {"older",          "0.9",                            true},
        {"suffix",         "1.0.0-RC",                       true},
        {"missing",        QByteArray(),                     false},
        {"current",        "1.0.0",                          false},
        {"padded",         " \t1.0.0\r\n",                   false},
        {"utf-8 bom",      "\xEF\xBB\xBF" "1.0.0",           false},
        {"utf-16 bom",     QByteArray("\xFF\xFE" "1\0.\0" "0\0.\0" "0\0", 12), false},
        {"empty",          "",                               false},
        {"undecodable",    "0.9\xFF",                        false},  // unreadable: no stamp
    };
    // clang-format on
    for (const TCase &c : cases) {
        // Each case gets its own environment, so every case starts from a fresh per-user folder.
        TTestEnv local;
        local.InstallShippedFolder();
        const QString shippedIt = local.ExecutableDir() + "/StartUp/.Quillmarsh/IT.ini";
        const QString userIt = local.PerUserFolder() + "/IT.ini";
        // With the shipped IT.ini gone, nothing copies a new one, so the user's IT.ini still
        // existing afterwards shows that no purge ran.
        ASSERT_TRUE(QFile::remove(shippedIt));
        ASSERT_TRUE(WriteBytes(userIt, "[uMain]\nstrbtnOpen=Apri (mine)\n"));
        ASSERT_TRUE(WriteBytes(local.PerUserFolder() + "/lang.ini", "[default]\nlanguage='IT'\n"));
        if (!c.Stamp.isNull()) {
            ASSERT_TRUE(WriteBytes(local.PerUserFolder() + "/.version", c.Stamp));
        }

        auto *repo = TUIStringRepository::Instance();
        EXPECT_EQ(QFileInfo::exists(userIt), !c.Deleted) << c.Name;
        // After a purge IT.ini exists nowhere, so the store is empty rather than falling back to
        // UK.
        EXPECT_EQ(repo->IniPath(), c.Deleted ? QString() : userIt) << c.Name;
        EXPECT_EQ(repo->GetString("uMain", "strbtnOpen", "<default>"),
                  c.Deleted ? "<default>" : "Apri (mine)") << c.Name;
        // Every case ends with the stamp rewritten to exactly "1.0.0", whether the old one was
        // padded, undecodable or missing.
        EXPECT_EQ(ReadBytes(local.PerUserFolder() + "/.version"), QByteArray("1.0.0")) << c.Name;
        // This test has no fixture, so the singleton must be freed by hand before the next case's
        // environment.
        TUIStringRepository::FreeInstance();
    }
}

TEST_F(Repository, UserEditsOfLanguageFilesAreReplacedButTheChoiceIsKept)
{
    env.InstallShippedFolder();
    ASSERT_TRUE(WriteBytes(User("UK.ini"), "[uMain]\nstrbtnOpen=Edited\n"));
    WriteLangIni("NL");
    EXPECT_EQ(Repo()->IniPath(), User("NL.ini"));
    // Copying overwrites the edited UK.ini with the shipped bytes, while the existing lang.ini
    // keeps NL rather than taking the shipped choice.
    EXPECT_EQ(ReadBytes(User("UK.ini")), ReadBytes(Shipped("UK.ini")));
    EXPECT_EQ(ReadBytes(User("lang.ini")), Bom + "[default]\nlanguage=NL\n\n");

    // A language switch refreshes them again.
    ASSERT_TRUE(WriteBytes(User("UK.ini"), "[uMain]\nstrbtnOpen=Edited again\n"));
    WriteLangIni("'UK'");
    Repo()->Reload();
    // Reading "Open" shows that the edit made after the first load did not survive the reload.
    EXPECT_EQ(Open(), "Open");
}

TEST_F(Repository, ReloadFollowsTheLanguageChoice)
{
    env.InstallShippedFolder();
    auto *repo = Repo();
    EXPECT_EQ(Open(), "Open");
    WriteLangIni("'FR'");
    repo->Reload();
    // Reload keeps the same singleton object, so a pointer taken earlier still points at it.
    EXPECT_EQ(TUIStringRepository::Instance(), repo);
    EXPECT_EQ(repo->IniPath(), User("FR.ini"));
    EXPECT_EQ(Open(), "Ouvrir");
}

TEST_F(Repository, FileNamedLikeTheFolderGivesAnEmptyStore)
{
    env.InstallShippedFolder();
    // A regular file sits where the per-user folder belongs; the repository leaves it untouched,
    // and with no folder nothing loads.
    ASSERT_TRUE(WriteBytes(env.PerUserFolder(), "not a folder"));
    EXPECT_TRUE(Repo()->IniPath().isEmpty());
    EXPECT_EQ(Open(), "<default>");
    EXPECT_EQ(ReadBytes(env.PerUserFolder()), QByteArray("not a folder"));
}

TEST_F(Repository, UndecodableLanguageFileEmptiesTheStore)
{
    // No shipped folder, so nothing repairs the per-user copy.
    WriteLangIni("UK");
    ASSERT_TRUE(WriteBytes(User("UK.ini"), "[uMain]\nstrbtnOpen=Open\n"));
    EXPECT_EQ(Open(), "Open");

    // The new value is not valid UTF-8, and the failed reload drops the strings that loaded before
    // instead of keeping them.
    ASSERT_TRUE(WriteBytes(User("UK.ini"), "[uMain]\nstrbtnOpen=\xC0\x80pen\n"));
    Repo()->Reload();
    EXPECT_TRUE(Repo()->IniPath().isEmpty());
    EXPECT_EQ(Open(), "<default>");
}

TEST_F(Repository, LanguageFileThatIsAFolderEmptiesTheStore)
{
    WriteLangIni("UK");
    ASSERT_TRUE(QDir().mkpath(User("UK.ini")));
    // Unlike a folder in place of lang.ini, which falls back to UK, a folder in place of the
    // chosen language file makes the load fail and leaves the path empty.
    EXPECT_TRUE(Repo()->IniPath().isEmpty());
}

TEST_F(Repository, LanguageFileWithoutReadPermissionEmptiesTheStore)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files regardless of their permissions";
    WriteLangIni("UK");
    ASSERT_TRUE(WriteBytes(User("UK.ini"), "[uMain]\nstrbtnOpen=Open\n"));
    EXPECT_EQ(Open(), "Open");
    // The permissions are taken away after a successful load, so the empty path after Reload shows
    // that the failed reload discards the earlier strings.
    ASSERT_TRUE(QFile::setPermissions(User("UK.ini"), QFileDevice::Permissions()));
    Repo()->Reload();
    EXPECT_TRUE(Repo()->IniPath().isEmpty());
    EXPECT_EQ(Open(), "<default>");
}

TEST_F(Repository, BlockedFilesAreSkippedAndTheLoadGoesOn)
{
    env.InstallShippedFolder();
    // The stamp cannot be read or written, and one shipped file cannot be copied.
    ASSERT_TRUE(QDir().mkpath(User(".version")));
    ASSERT_TRUE(QFile::remove(Shipped("NL.ini")));
    // A folder in place of the shipped NL.ini cannot be copied; the other files must still be
    // copied.
    ASSERT_TRUE(QDir().mkpath(Shipped("NL.ini")));
    ASSERT_TRUE(WriteBytes(User("ES.ini"), "[uMain]\nstrbtnOpen=old\n"));
    // UK is still chosen and loaded although both the stamp and the NL copy failed.
    EXPECT_EQ(Repo()->IniPath(), User("UK.ini"));
    EXPECT_FALSE(QFileInfo::exists(User("NL.ini")));
    // The stale ES.ini is overwritten, which shows that copying went on past the blocked NL.ini.
    EXPECT_EQ(ReadBytes(User("ES.ini")), ReadBytes(Shipped("ES.ini")));
    EXPECT_TRUE(QFileInfo(User(".version")).isDir());
}

TEST_F(Repository, FreeInstanceAndInstanceStartAfresh)
{
    // Freeing when no instance exists, even twice in a row, must do no harm.
    TUIStringRepository::FreeInstance();
    TUIStringRepository::FreeInstance();
    env.InstallShippedFolder();
    EXPECT_EQ(Open(), "Open");
    WriteLangIni("ES");
    // After freeing, the next Instance() reads lang.ini again, so ES loads without Reload being
    // called.
    TUIStringRepository::FreeInstance();
    EXPECT_EQ(Open(), "Abrir");
}

TEST_F(Repository, WithoutDocumentsFolderTheFolderIsInHome)
{
    // Without user-dirs.dirs there is no documents entry, so the per-user folder goes straight
    // under home.
    ASSERT_TRUE(QFile::remove(env.Home() + "/.config/user-dirs.dirs"));
    env.InstallShippedFolder();
    const QString cwd = env.Root() + "/cwd";
    ASSERT_TRUE(QDir().mkpath(cwd));
    // The working directory moves so that a folder built from a relative path would land in cwd,
    // which the last check rules out.
    TCwdGuard guard(cwd);
    EXPECT_EQ(Repo()->IniPath(), env.Home() + "/.Quillmarsh/UK.ini");
    EXPECT_EQ(Open(), "Open");
    EXPECT_EQ(ReadBytes(env.Home() + "/.Quillmarsh/.version"), QByteArray("1.0.0"));
    EXPECT_FALSE(QFileInfo::exists(cwd + "/.Quillmarsh"));
}

TEST_F(Repository, DocumentsFolderFollowsTheXdgUserDirs)
{
    const QString home = env.Home();
    const QString otherConfig = env.Root() + "/otherconfig";
    ASSERT_TRUE(QDir().mkpath(otherConfig));
    struct TCase
    {
        const char *Name;
        QByteArray ConfigHome;  // value of XDG_CONFIG_HOME
        QByteArray HomeDirs;    // content of ~/.config/user-dirs.dirs; null: no file
        QByteArray OtherDirs;   // content of otherconfig/user-dirs.dirs; null: no file
        QString Expected;
    };
    const QByteArray homeDocs = "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    // clang-format off
    const TCase cases[] = {
        {"home config",          "",                   homeDocs, QByteArray(), home + "/Docs"},
        {"named config",         otherConfig.toUtf8(), homeDocs, "XDG_DOCUMENTS_DIR=\"/srv/Papers\"\n", "/srv/Papers"},
        {"named config no file", otherConfig.toUtf8(), homeDocs, QByteArray(), home},
        {"no file",              "",                   QByteArray(), QByteArray(), home},
        {"no entry",             "",                   "XDG_MUSIC_DIR=\"$HOME/Music\"\n", QByteArray(), home},
        {"empty entry",          "",                   "XDG_DOCUMENTS_DIR=\"\"\n", QByteArray(), home},
        {"unquoted",             "",                   "XDG_DOCUMENTS_DIR=$HOME/Plain\n", QByteArray(), home + "/Plain"},
        {"among others",         "",                   "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n", QByteArray(), home + "/My Docs"},
    };
    // clang-format on
    for (const TCase &c : cases) {
        // Both files are removed first, so no case inherits the one before it.
        QFile::remove(home + "/.config/user-dirs.dirs");
        QFile::remove(otherConfig + "/user-dirs.dirs");
        if (!c.HomeDirs.isNull()) {
            ASSERT_TRUE(WriteBytes(home + "/.config/user-dirs.dirs", c.HomeDirs));
        }
        if (!c.OtherDirs.isNull()) {
            ASSERT_TRUE(WriteBytes(otherConfig + "/user-dirs.dirs", c.OtherDirs));
        }
        // An empty value counts as unset, which the cases using the home config rely on.
        qputenv("XDG_CONFIG_HOME", c.ConfigHome);
        EXPECT_EQ(TPaths::DocumentsPath(), c.Expected) << c.Name;
    }
    ASSERT_TRUE(WriteBytes(home + "/.config/user-dirs.dirs", homeDocs));

    // Without HOME, the home folder comes from the user database.
    qputenv("XDG_CONFIG_HOME", otherConfig.toUtf8());
    // With HOME empty, home comes from getpwuid; the named config folder has no file after the
    // loop, so DocumentsPath is home itself.
    qputenv("HOME", "");
    const passwd *user = getpwuid(getuid());
    ASSERT_TRUE(user && user->pw_dir);
    EXPECT_EQ(TPaths::DocumentsPath(), QString::fromLocal8Bit(user->pw_dir)) << "no HOME";
    // Both variables are put back so later tests in this process see the usual home and config
    // folders.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", "");
}
