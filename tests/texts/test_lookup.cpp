/*
 * Tests how the text repository looks up strings and writes them into Qt objects through their
 * string properties. The Lookup fixture writes a lang.ini selecting UK and a UK.ini with the given
 * text into the test environment's per-user folder. It then frees the singleton so that the next
 * Repo() call builds a fresh instance from those files, and TearDown frees it again. The holder
 * classes expose string, read-only, refusing, non-string and throwing properties and count or log
 * each set. Tests can therefore see which properties were written and, through GSetLog, the order
 * in which objects were visited.
 */
#include "TestEnv.h"
#include "TextsTestUtil.h"
#include "uUIStringRepository.h"

#include <QObject>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using TextsTest::Bom;
using TextsTest::WriteBytes;

namespace {

// Records the objects whose texts were set, in order.
QStringList GSetLog;

class TTextHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString strCaption READ strCaption WRITE setStrCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(QString ReadOnlyText READ ReadOnlyText)
    Q_PROPERTY(QString Stubborn READ Stubborn WRITE setStubborn)
    Q_PROPERTY(int Count READ Count WRITE setCount)

public:
    using QObject::QObject;
    QString strCaption() const { return FCaption; }
    void setStrCaption(const QString &AText) { FCaption = AText; ++Sets; }
    QString Hint() const { return FHint; }
    void setHint(const QString &AText) { FHint = AText; ++Sets; }
    QString ReadOnlyText() const { return QStringLiteral("fixed"); }
    QString Stubborn() const { return QStringLiteral("same"); }
    void setStubborn(const QString &) { ++Sets; } // refuses every text
    int Count() const { return FCount; }
    void setCount(int AValue) { FCount = AValue; }

    // Counts calls to the three string setters, refused ones included; setCount does not count.
    int Sets = 0;

private:
    // The caption starts as "design", so a looked-up text equal to it can be shown not to be
    // written again.
    QString FCaption = QStringLiteral("design"), FHint;
    int FCount = 0;
};

// Adds strExtra in a subclass to show that properties of both classes are walked; its setter does
// not add to Sets.
class TDerivedHolder : public TTextHolder
{
    Q_OBJECT
    Q_PROPERTY(QString strExtra READ strExtra WRITE setStrExtra)

public:
    using TTextHolder::TTextHolder;
    QString strExtra() const { return FExtra; }
    void setStrExtra(const QString &AText) { FExtra = AText; }

private:
    QString FExtra;
};

// Its setter of the second property fails hard.
class TFailingHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString pA READ pA WRITE setPA)
    Q_PROPERTY(QString pB READ pB WRITE setPB)
    Q_PROPERTY(QString pC READ pC WRITE setPC)

public:
    QString pA() const { return FA; }
    void setPA(const QString &AText) { FA = AText; }
    QString pB() const { return {}; }
    // Throws std::runtime_error, not the program's Exception, in the middle of the property walk.
    void setPB(const QString &) { throw std::runtime_error("refused"); }
    QString pC() const { return FC; }
    void setPC(const QString &AText) { FC = AText; }

private:
    QString FA, FC;
};

// A widget whose setter logs its name, used to check visit order; AFlags lets a test make it a
// separate window.
class TTextWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString strCaption READ strCaption WRITE setStrCaption)

public:
    TTextWidget(const QString &AName, QWidget *AParent, Qt::WindowFlags AFlags = {})
        : QWidget(AParent, AFlags)
    {
        setObjectName(AName);
    }
    QString strCaption() const { return FCaption; }
    void setStrCaption(const QString &AText)
    {
        FCaption = AText;
        GSetLog << objectName();
    }

private:
    QString FCaption;
};

// A non-widget child with the same logging setter, used to show that plain QObjects are visited
// too.
class TTextObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString strCaption READ strCaption WRITE setStrCaption)

public:
    TTextObject(const QString &AName, QObject *AParent) : QObject(AParent) { setObjectName(AName); }
    QString strCaption() const { return FCaption; }
    void setStrCaption(const QString &AText)
    {
        FCaption = AText;
        GSetLog << objectName();
    }

private:
    QString FCaption;
};

// A repository whose store holds exactly AText (UTF-8) as its "UK.ini".
class Lookup : public ::testing::Test
{
protected:
    // The BOM goes before lang.ini's selector, and UK.ini is written exactly as given. Freeing the
    // instance makes the next Repo() read both files, and the assert confirms that it chose the
    // per-user UK.ini.
    void Load(const QByteArray &AText)
    {
        const QString folder = env.PerUserFolder();
        ASSERT_TRUE(WriteBytes(folder + "/lang.ini", Bom + "[default]\nlanguage=UK\n\n"));
        ASSERT_TRUE(WriteBytes(folder + "/UK.ini", AText));
        TUIStringRepository::FreeInstance();
        ASSERT_EQ(Repo()->IniPath(), folder + "/UK.ini");
    }
    // Runs before env is destroyed, so no repository survives into the next test's environment.
    void TearDown() override { TUIStringRepository::FreeInstance(); }
    static TUIStringRepository *Repo() { return TUIStringRepository::Instance(); }

    TTestEnv env;
};

} // namespace

TEST_F(Lookup, EmptyStoreGivesEveryDefaultAsItIs)
{
    // Without Load no language file exists, so the repository has no path.
    ASSERT_TRUE(Repo()->IniPath().isEmpty());
    // With no store, the default comes back untouched, quotes included.
    EXPECT_EQ(Repo()->GetString("Messages", "NoKey", "'quoted'"), "'quoted'");
    EXPECT_EQ(Repo()->GetString("", "", ""), "");
    TTextHolder holder;
    holder.setObjectName("holder");
    holder.Sets = 0;
    Repo()->ApplyStringsToComponent(&holder, "uMain");
    EXPECT_EQ(holder.Sets, 0);
}

TEST_F(Lookup, GetStringStripsOnePairOfQuotes)
{
    Load("[T]\n"
         "twoQuotes=''\n"
         "oneQuote='\n"
         "leading='abc\n"
         "trailing=abc'\n"
         "doubled=''abc''\n"
         "empty=\n"
         "prefix='File - '\n"
         "unquotedPrefix=File - \n"
         "inner=l'image\n"
         "bare\n"
         "[Empty]\n");
    struct TCase
    {
        const char *Section, *Key, *Default, *Expected;
    };
    // clang-format off
    const TCase cases[] = {
        {"Absent", "twoQuotes",      "'dflt'",  "'dflt'"},  // no section: the default untouched
        {"T",      "missing",        "'dflt'",  "dflt"},    // section present: the default loses its quotes
        {"Empty",  "missing",        "'dflt'",  "dflt"},
        {"T",      "twoQuotes",      "d",       ""},
        {"T",      "oneQuote",       "d",       "'"},
        {"T",      "leading",        "d",       "'abc"},
        {"T",      "trailing",       "d",       "abc'"},
        {"T",      "doubled",        "d",       "'abc'"},
        {"T",      "empty",          "d",       ""},        // present and empty: not the default
        {"T",      "prefix",         "d",       "File - "},
        {"T",      "unquotedPrefix", "d",       "File -"},  // reading trims
        {"T",      "inner",          "d",       "l'image"},
        {"T",      "bare",           "'d'",     "d"},       // no value: the default, stripped
        {"t",      "PREFIX",         "d",       "File - "}, // names ignore case
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(Repo()->GetString(c.Section, c.Key, c.Default), QString::fromUtf8(c.Expected))
            << c.Section << "/" << c.Key;
}

TEST_F(Lookup, SetStringChangesOnlyTheMemoryUntilSaved)
{
    Load("[T]\nk=v\n");
    // Writing to a section that did not exist adds it, in memory only.
    Repo()->SetString("T", "k", "new");
    Repo()->SetString("U", "n", "added");
    EXPECT_EQ(Repo()->GetString("T", "k", "d"), "new");
    EXPECT_EQ(TextsTest::ReadBytes(Repo()->IniPath()), QByteArray("[T]\nk=v\n"));
    Repo()->SaveToFile();
    // Saving rewrites the whole file in the write format: BOM first, and a blank line after each
    // section.
    EXPECT_EQ(TextsTest::ReadBytes(Repo()->IniPath()), Bom + "[T]\nk=new\n\n[U]\nn=added\n\n");
}

TEST_F(Lookup, SaveToFileWithoutALanguageFileWritesNothing)
{
    ASSERT_TRUE(Repo()->IniPath().isEmpty());
    Repo()->SetString("T", "k", "v");
    EXPECT_EQ(Repo()->GetString("T", "k", "d"), "v");
    Repo()->SaveToFile();
    // With no path, SaveToFile has nowhere to write, although the in-memory value still served the
    // lookup.
    EXPECT_FALSE(QFileInfo::exists(env.PerUserFolder() + "/UK.ini"));
}

TEST_F(Lookup, BareKeyWinsOverQualifiedKey)
{
    // strCaption has both a bare and a qualified key; other.Hint names a different object and is
    // ignored.
    Load("[S]\nholder.strCaption=qualified\nstrCaption='bare '\nholder.Hint=hint\nother.Hint=not mine\n");
    TTextHolder holder;
    holder.setObjectName("holder");
    Repo()->ApplyStringsToComponent(&holder, "S");
    // The bare value keeps its trailing space because it was quoted.
    EXPECT_EQ(holder.strCaption(), "bare ");
    EXPECT_EQ(holder.Hint(), "hint");
}

TEST_F(Lookup, KeysWithoutValue)
{
    // A bare key without value empties; a qualified one keeps the current text.
    Load("[S]\nstrCaption\nholder.Hint\n");
    TTextHolder holder;
    holder.setObjectName("holder");
    holder.setHint("kept");
    Repo()->ApplyStringsToComponent(&holder, "S");
    EXPECT_EQ(holder.strCaption(), "");
    // The qualified key without a value is skipped, so the text set beforehand stays.
    EXPECT_EQ(holder.Hint(), "kept");
}

TEST_F(Lookup, EqualTextIsNotSetAndReadOnlyOrRefusedPropertiesAreSkipped)
{
    // Count=5 is ignored because Count is an int property; strCaption=design equals the current
    // text.
    Load("[S]\nReadOnlyText=changed\nStubborn=other\nstrCaption=design\nHint=new\nCount=5\n");
    TTextHolder holder;
    holder.setObjectName("holder");
    Repo()->ApplyStringsToComponent(&holder, "S");
    EXPECT_EQ(holder.ReadOnlyText(), "fixed");
    EXPECT_EQ(holder.Stubborn(), "same");
    EXPECT_EQ(holder.Hint(), "new");
    EXPECT_EQ(holder.Count(), 0);     // not a text property
    EXPECT_EQ(holder.Sets, 2);        // Stubborn and Hint; strCaption already held "design"
}

TEST_F(Lookup, InheritedPropertiesAndQtsOwnTextProperties)
{
    // d.objectName renames the object during the walk, yet d.Hint still applies.
    Load("[S]\nstrCaption=base\nstrExtra=derived\nd.objectName=renamed\nd.Hint=still found\n");
    TDerivedHolder holder;
    holder.setObjectName("d");
    Repo()->ApplyStringsToComponent(&holder, "S");
    // strCaption comes from the base class and strExtra from the subclass, so inherited properties
    // are walked.
    EXPECT_EQ(holder.strCaption(), "base");
    EXPECT_EQ(holder.strExtra(), "derived");
    EXPECT_EQ(holder.objectName(), "renamed");
    EXPECT_EQ(holder.Hint(), "still found"); // the name is taken once, before the walk
}

TEST_F(Lookup, ComponentWithoutNameUsesKeysThatBeginWithTheFullStop)
{
    // An object without a name qualifies its keys with the empty string.
    Load("[S]\n.Hint=nameless\n");
    TTextHolder holder;
    Repo()->ApplyStringsToComponent(&holder, "S");
    EXPECT_EQ(holder.Hint(), "nameless");
}

TEST_F(Lookup, NilComponentAndAbsentSectionDoNothing)
{
    Load("[S]\nstrCaption=x\n");
    // Both entry points accept a null object without throwing.
    Repo()->ApplyStringsToComponent(nullptr, "S");
    Repo()->ApplyStringsToForm(nullptr, "S");
    TTextHolder holder;
    holder.Sets = 0;
    Repo()->ApplyStringsToComponent(&holder, "Absent");
    EXPECT_EQ(holder.Sets, 0);
}

TEST_F(Lookup, AFailureEndsTheWalkAndKeepsWhatWasSet)
{
    // Properties are applied in declaration order pA, pB, pC, and setPB throws.
    Load("[S]\npA=a\npB=b\npC=c\n");
    TFailingHolder holder;
    // The call returns normally, so the setter's exception does not leave ApplyStringsToComponent.
    Repo()->ApplyStringsToComponent(&holder, "S");
    EXPECT_EQ(holder.pA(), "a");
    // pC is never reached because the walk ended at pB.
    EXPECT_EQ(holder.pC(), "");
}

TEST_F(Lookup, FormVisitsItselfThenItsNamedComponentsInOrder)
{
    // strCaption applies to every object that has the property; windowTitle, a Qt property, is set
    // only on form through its qualified key.
    Load("[S]\nstrCaption=text\nform.windowTitle=Title\n");
    TTextWidget form("form", nullptr);
    auto *a = new TTextWidget("a", &form);
    new TTextWidget("a1", a);
    auto *plain = new QWidget(&form); // unnamed: not visited, but its children are
    new TTextWidget("b", plain);
    // The object named qt_internal is left out of the log, but its child c is still visited.
    auto *internal = new TTextWidget("qt_internal", &form);
    new TTextWidget("c", internal);
    auto *owner = new TTextWidget("owner", &form);
    // With ComponentOwnerProperty set, owner itself is visited but its child d is not.
    owner->setProperty(TUIStringRepository::ComponentOwnerProperty, true);
    auto *ownedByOwner = new TTextWidget("d", owner);
    // A child created with Qt::Window is skipped together with everything inside it.
    auto *window = new TTextWidget("win", &form, Qt::Window);
    auto *inWindow = new TTextWidget("e", window);
    new TTextObject("obj", &form);

    GSetLog.clear();
    Repo()->ApplyStringsToForm(&form, "S");
    // Expected order: form, then a and its child a1, b under the unnamed widget, c under
    // qt_internal, owner, and finally the non-widget obj.
    EXPECT_EQ(GSetLog, (QStringList{"form", "a", "a1", "b", "c", "owner", "obj"}));
    EXPECT_EQ(form.windowTitle(), "Title");
    EXPECT_EQ(ownedByOwner->strCaption(), "");
    EXPECT_EQ(window->strCaption(), "");
    EXPECT_EQ(inWindow->strCaption(), "");
}

TEST_F(Lookup, FormWithEmptyStoreChangesNothing)
{
    TTextWidget form("form", nullptr);
    new TTextWidget("a", &form);
    GSetLog.clear();
    // No store was loaded, so no setter runs on the form or its child.
    Repo()->ApplyStringsToForm(&form, "S");
    EXPECT_TRUE(GSetLog.isEmpty());
}

#include "test_lookup.moc"
