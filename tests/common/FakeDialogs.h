#pragma once

#include "uDialogs.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

// A scripted stand-in for the window's dialogs. Answers are queued in the
// order the dialogs will come; every message, question and file dialog shown
// is recorded with its texts. A question or file dialog with no queued answer
// of its kind fails the test and answers "closed"/"cancelled" instead of
// blocking. Answers left in the queue at destruction fail the test too.
class TFakeDialogs : public IDialogs
{
public:
    enum class TKind { Message, Question, Open, Save };

    struct TShown
    {
        TKind Kind;
        QString Title;    // question title, file dialog title
        QString Text;     // message text, question text
        QString Filter;   // file dialogs: the filter as the window set it
        int FilterIndex;  // file dialogs: the index as the window set it
        QString FileName; // file dialogs: the preset file name
    };

    std::vector<TShown> Shown;
    // Called for every dialog before it answers, e.g. to look at the window
    // while the "modal" dialog is up.
    std::function<void(const TShown &)> OnShow;

    ~TFakeDialogs() override
    {
        for (const TAnswer &a : FQueue)
            ADD_FAILURE() << "unused dialog answer for " << KindName(a.Kind);
    }

    // Answers, consumed in order.
    void QueueAnswer(int AModalResult) { FQueue.push_back({TKind::Question, AModalResult, {}, -1}); }
    void QueueOpen(const QString &APath, int AFilterIndex = -1) { FQueue.push_back({TKind::Open, mrOk, APath, AFilterIndex}); }
    void QueueOpenCancel() { FQueue.push_back({TKind::Open, mrCancel, {}, -1}); }
    void QueueSave(const QString &APath, int AFilterIndex = -1) { FQueue.push_back({TKind::Save, mrOk, APath, AFilterIndex}); }
    void QueueSaveCancel() { FQueue.push_back({TKind::Save, mrCancel, {}, -1}); }
    bool QueueEmpty() const { return FQueue.empty(); }
    void ClearQueue() { FQueue.clear(); }

    // The texts of every message box shown so far, in order.
    QStringList Messages() const
    {
        QStringList result;
        for (const TShown &s : Shown)
            if (s.Kind == TKind::Message)
                result << s.Text;
        return result;
    }
    int Count(TKind AKind) const
    {
        int n = 0;
        for (const TShown &s : Shown)
            n += s.Kind == AKind ? 1 : 0;
        return n;
    }
    void ClearShown() { Shown.clear(); }

    void ShowMessage(const QString &AText) override { Record({TKind::Message, {}, AText, {}, -1, {}}); }

    int AskYesNo(const QString &ATitle, const QString &AMessage) override
    {
        Record({TKind::Question, ATitle, AMessage, {}, -1, {}});
        TAnswer a;
        if (!Take(TKind::Question, a))
            return mrCancel;
        return a.Result;
    }

    bool ExecuteOpen(TFileDialogSettings &ADialog) override { return File(TKind::Open, ADialog); }
    bool ExecuteSave(TFileDialogSettings &ADialog) override { return File(TKind::Save, ADialog); }

    static const char *KindName(TKind AKind)
    {
        switch (AKind) {
        case TKind::Message: return "message";
        case TKind::Question: return "question";
        case TKind::Open: return "open dialog";
        case TKind::Save: return "save dialog";
        }
        return "?";
    }

private:
    struct TAnswer
    {
        TKind Kind = TKind::Question;
        int Result = mrCancel;
        QString Path;
        int FilterIndex = -1;
    };

    void Record(const TShown &AShown)
    {
        Shown.push_back(AShown);
        if (OnShow)
            OnShow(AShown);
    }

    bool Take(TKind AKind, TAnswer &AAnswer)
    {
        if (FQueue.empty()) {
            ADD_FAILURE() << "unexpected " << KindName(AKind) << ": "
                          << (Shown.back().Text.isEmpty() ? Shown.back().Title : Shown.back().Text).toStdString();
            return false;
        }
        if (FQueue.front().Kind != AKind) {
            ADD_FAILURE() << "expected a " << KindName(FQueue.front().Kind) << ", got a " << KindName(AKind);
            FQueue.pop_front();
            return false;
        }
        AAnswer = FQueue.front();
        FQueue.pop_front();
        return true;
    }

    bool File(TKind AKind, TFileDialogSettings &ADialog)
    {
        Record({AKind, ADialog.Title, {}, ADialog.Filter, ADialog.FilterIndex, ADialog.FileName});
        TAnswer a;
        if (!Take(AKind, a) || a.Result != mrOk)
            return false;
        ADialog.FileName = a.Path;
        if (a.FilterIndex >= 0)
            ADialog.FilterIndex = a.FilterIndex;
        // As the real save dialog: a name without an extension gets the
        // chosen filter's.
        const QString name = a.Path.mid(a.Path.lastIndexOf(QLatin1Char('/')) + 1);
        const QString suffix = TQtDialogs::FilterSuffix(ADialog.Filter, ADialog.FilterIndex);
        if (AKind == TKind::Save && !name.isEmpty() && !name.contains(QLatin1Char('.')) && !suffix.isEmpty())
            ADialog.FileName += QLatin1Char('.') + suffix;
        return true;
    }

    std::deque<TAnswer> FQueue;
};
