// The window's pieces for phones and tablets: the camera command and keeping
// the focused control clear of an on-screen keyboard. A desktop run hides the
// camera button and sends no keyboard events.
#include "uMain.h"

#include "uPictureIO.h"
#include "uUIStringRepository.h"
#include "uWidgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

// ============================================================ camera

void TfrmMain::SetCameraAction(std::unique_ptr<ITakePhotoAction> AAction)
{
    FCameraAction = AAction ? std::move(AAction) : std::make_unique<TTakePhotoFromCameraAction>();
    FCameraAction->SetOnDidFinishTaking([this](const QImage &AImage) { ActionTakePhotoFromCameraDidFinishTaking(AImage); });
}

void TfrmMain::btnTakePictureClick(QObject *Sender)
{
    Q_UNUSED(Sender);
    ActionTakePhotoFromCamera->trigger();
}

void TfrmMain::ActionTakePhotoFromCameraDidFinishTaking(const QImage &Image)
{
    if (Image.isNull() || Image.width() == 0 || Image.height() == 0)
        return;
    // A new document from the photo. The copy is made aside first: when it
    // cannot be made, the document stays as it was.
    QImage photo;
    try {
        photo = TPictureIO::ToArgb32Copy(Image);
    } catch (const std::exception &) {
        FDialogs->ShowMessage(FailureText(std::current_exception()));
        return;
    }
    FPicture = std::move(photo);
    // A new document: no running work may adopt its result into it.
    ++FDocumentSerial;
    PictureChanged();

    mTekst->clear();
    FAttachments->clear();
    RefreshAttachmentList();

    // Unguarded: the key memo's change handler sees an empty memo over an
    // empty key and keeps it so.
    FRealKeyText.clear();
    mkey->setPlainText(QString());
    chkShowPassword->setChecked(false);

    DropPayload();
    FHiddenTrace.Clear();
    FNeedsReEncrypt = false;
    FDirty = false;
    FUnsavedEdits = false;
    FOpenedFileName.clear();
    FOpenedImagePath.clear();

    ShowFileLabel();
    UpdateWindowTitle();

    FMaxCapacity = CalculateCapacity(FPicture.width(), FPicture.height());
    mTekst->SetMaxLength(FMaxCapacity);

    UpdateCapacityLabel();
    lblTotaalKarakters->show();
    lblMaxText->show();
    UpdateTabVisibility();
    UpdateKeyButtonStates();
    UpdateSaveButtonStates();
    UpdateCloseButtonState();

    FDialogs->ShowMessage(Msg(QStringLiteral("NewKey"), QStringLiteral("Please enter a new key/password to add text")));
    mkey->setFocus();
}

// ============================================================ on-screen keyboard

namespace {

// The scroll box's viewport position is the position of its scroll bars.
void SetViewportY(QScrollArea *ABox, double AY)
{
    ABox->verticalScrollBar()->setValue(static_cast<int>(std::lround(AY)));
}

// Lets the scroll box lay out its content again and the pending events run,
// so that a new scroll range is known before the position is set.
void Realign(QScrollArea *ABox)
{
    if (QWidget *content = ABox->widget(); content != nullptr && content->layout() != nullptr)
        content->layout()->activate();
    ABox->updateGeometry();
    QCoreApplication::processEvents();
}

} // namespace

void TfrmMain::FormVirtualKeyboardShown(QObject *Sender, bool KeyboardVisible, const QRect &Bounds)
{
    Q_UNUSED(Sender);
    Q_UNUSED(KeyboardVisible);
    // Bounds is in screen coordinates, its right and bottom edges exclusive.
    const QPoint topLeft = mapFromGlobal(Bounds.topLeft());
    const QPoint bottomRight = mapFromGlobal(QPoint(Bounds.x() + Bounds.width(), Bounds.y() + Bounds.height()));
    FKBBounds = QRectF(QPointF(topLeft), QPointF(bottomRight));
    UpdateKBBounds();
}

void TfrmMain::FormVirtualKeyboardHidden(QObject *Sender, bool KeyboardVisible, const QRect &Bounds)
{
    Q_UNUSED(Sender);
    Q_UNUSED(KeyboardVisible);
    Q_UNUSED(Bounds);
    FKBBounds = QRectF();
    FNeedOffset = false;
    RestorePosition();
}

void TfrmMain::FormFocusChanged(QObject *Sender)
{
    Q_UNUSED(Sender);
    UpdateKBBounds();
}

void TfrmMain::UpdateKBBounds()
{
    FNeedOffset = false;
    QWidget *focused = focusWidget();
    if (focused != nullptr) {
        const double viewportX = VertScrollBox1->horizontalScrollBar()->value();
        const double viewportY = VertScrollBox1->verticalScrollBar()->value();
        if (focused != mTekst) {
            // Its place in the window as if the box were not scrolled.
            const QRectF r =
                QRectF(QPointF(focused->mapTo(this, QPoint(0, 0))), QSizeF(focused->size())).translated(viewportX, viewportY);
            if (FKBBounds.top() > 0 && r.bottom() + 50 > FKBBounds.top()) {
                FNeedOffset = true;
                Realign(VertScrollBox1);
                SetViewportY(VertScrollBox1, r.bottom() + 50 - FKBBounds.top());
            }
        } else {
            const double lineHeight = QFontInfo(mTekst->font()).pixelSize() + 2;
            const double caretY = VertScrollBox1->mapTo(this, QPoint(0, 0)).y() + mTekst->y()
                                  + mTekst->textCursor().blockNumber() * lineHeight;
            const double y = caretY - viewportY;
            if (y > viewportY + VertScrollBox1->height() * 2.0 / 3.0) {
                FNeedOffset = true;
                Realign(VertScrollBox1);
                SetViewportY(VertScrollBox1, std::max(0.0, y - VertScrollBox1->height() / 2.0));
            }
        }
    }
    if (!FNeedOffset)
        RestorePosition();
}

void TfrmMain::RestorePosition()
{
    SetViewportY(VertScrollBox1, 0);
    QCoreApplication::processEvents();
}

void TfrmMain::CalcContentBoundsProc(QObject *Sender, QRectF &ContentBounds)
{
    Q_UNUSED(Sender);
    if (FNeedOffset && FKBBounds.top() > 0)
        ContentBounds.setBottom(std::max(ContentBounds.bottom(), 2.0 * height() - FKBBounds.top()));
}
