/*
 * Implements the real Qt dialogs behind IDialogs and the lookup that picks them or an injected
 * fake. Message and yes/no boxes always show plain text, and the yes/no box reports mrCancel when
 * it is closed without an answer. Open and save dialogs share Execute, which turns the
 * pipe-separated filter into Qt name filters. ToQtFilters and FilterSuffix both read that filter
 * as alternating description/pattern pairs, so Qt filter i and pair i always match.
 * TDialogsRef::Get returns the injected dialogs when set, otherwise a TQtDialogs made on first
 * use.
 */
#include "uDialogs.h"

#include "uPaths.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

void TQtDialogs::ShowMessage(const QString &AText)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quillmarsh"), AText, QMessageBox::Ok, FParent);
    // Messages carry file names and texts from pictures: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int TQtDialogs::AskYesNo(const QString &ATitle, const QString &AMessage)
{
    QMessageBox box(QMessageBox::Information, ATitle, AMessage, QMessageBox::NoButton, FParent);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton *yes = box.addButton(QMessageBox::Yes);
    QAbstractButton *no = box.addButton(QMessageBox::No);
    // Escape and the title bar's close button answer neither Yes nor No: a
    // hidden Cancel button takes them, so closing never discards changes.
    QAbstractButton *cancel = box.addButton(QMessageBox::Cancel);
    cancel->hide();
    box.setEscapeButton(cancel);
    box.setDefaultButton(qobject_cast<QPushButton *>(yes));
    box.exec();
    if (box.clickedButton() == yes)
        return mrYes;
    if (box.clickedButton() == no)
        return mrNo;
    return mrCancel;
}

QStringList TQtDialogs::ToQtFilters(const QString &AFilter)
{
    QStringList result;
    const QStringList parts = AFilter.split(QLatin1Char('|'));
    // Pairs are read two parts at a time, so a trailing description without patterns is dropped:
    // "A|*.a|B" gives only "A (*.a)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        }
        // Qt reads the patterns from the last pair of brackets, so a
        // description like "PNG Images (*.png)" must not get a second pair.
        if (desc.endsWith(QLatin1Char(')')) && desc.contains(QLatin1Char('('))) {
            // "PNG Images (*.png)" becomes "PNG Images", and the patterns are then added back once
            // as " (*.png)".
            const qsizetype open = desc.lastIndexOf(QLatin1Char('('));
            desc = desc.left(open).trimmed();
        }
        result << QStringLiteral("%1 (%2)").arg(desc, patterns.join(QLatin1Char(' ')));
    }
    return result;
}

QString TQtDialogs::FilterSuffix(const QString &AFilter, int AIndex)
{
    const QStringList parts = AFilter.split(QLatin1Char('|'));
    // Entry AIndex's patterns sit at parts[2*AIndex+1]: for "PNG|*.png", index 0 reads part 1,
    // while index 1 would need part 3 of 2 and gives empty.
    if (AIndex < 0 || qsizetype(AIndex) * 2 + 1 >= parts.size())
        return {};
    const QStringList patterns = parts[AIndex * 2 + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (patterns.size() != 1)
        return {};
    const QString pattern = patterns.first().trimmed();
    if (!pattern.startsWith(QLatin1String("*.")))
        return {};
    const QString suffix = pattern.mid(2);
    // "*.tar.gz" gives no suffix, since "tar.gz" holds a dot, and "*.j?g" none for its wildcard.
    if (suffix.isEmpty() || suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?'))
        || suffix.contains(QLatin1Char('.')))
        return {};
    return suffix;
}

bool TQtDialogs::Execute(TFileDialogSettings &ADialog, bool ASave)
{
    QFileDialog dlg(FParent, ADialog.Title);
    dlg.setAcceptMode(ASave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(ASave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = ToQtFilters(ADialog.Filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        // An out-of-range index leaves Qt's own choice, the first filter.
        if (ADialog.FilterIndex >= 0 && ADialog.FilterIndex < filters.size())
            dlg.selectNameFilter(filters[ADialog.FilterIndex]);
    }
    if (ASave) {
        // The dialog appends the extension itself, so its question whether to
        // replace an existing file is about the name that is written.
        dlg.setDefaultSuffix(FilterSuffix(ADialog.Filter, ADialog.FilterIndex));
        // The references stay valid because the dialog runs and ends inside this call. An unknown
        // filter gives index -1, which FilterSuffix turns into no suffix.
        QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg, &filters, &ADialog](const QString &AChosen) {
            dlg.setDefaultSuffix(FilterSuffix(ADialog.Filter, int(filters.indexOf(AChosen))));
        });
    }
    const QFileInfo preset(ADialog.FileName);
    // A relative or bare name is preselected inside the documents folder instead.
    if (!ADialog.FileName.isEmpty() && preset.isAbsolute()) {
        dlg.setDirectory(preset.absolutePath());
        dlg.selectFile(preset.fileName());
    } else {
        const QString docs = TPaths::DocumentsPath();
        if (!docs.isEmpty())
            dlg.setDirectory(docs);
        if (!ADialog.FileName.isEmpty())
            dlg.selectFile(ADialog.FileName);
    }
    // A cancelled dialog returns before ADialog is touched.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dlg.selectedFiles();
    if (chosen.isEmpty())
        return false;
    ADialog.FileName = chosen.first();
    // FilterIndex changes only when the chosen filter is one of those built here.
    const qsizetype index = filters.indexOf(dlg.selectedNameFilter());
    if (index >= 0)
        ADialog.FilterIndex = static_cast<int>(index);
    return true;
}

bool TQtDialogs::ExecuteOpen(TFileDialogSettings &ADialog) { return Execute(ADialog, false); }

bool TQtDialogs::ExecuteSave(TFileDialogSettings &ADialog) { return Execute(ADialog, true); }

IDialogs &TDialogsRef::Get()
{
    if (FInjected != nullptr)
        return *FInjected;
    // Made once and kept; a later Set overrides it without freeing it.
    if (!FQtDialogs)
        FQtDialogs = std::make_unique<TQtDialogs>(FParent);
    return *FQtDialogs;
}
