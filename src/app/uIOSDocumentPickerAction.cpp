#include "uIOSDocumentPickerAction.h"

#include "uFileNames.h"
#include "uPictureIO.h"
#include "uUIStringRepository.h"

#include <atomic>
#include <memory>

namespace {

// Constant-initialised, so they count correctly even when the first helper
// is made during another unit's static initialisation.
std::atomic<int> GCreated{0};
std::atomic<int> GAlive{0};
std::atomic<int> GDialogsShown{0};

} // namespace

const QString TDocumentPickerHelper::ImageFilesFilter = QStringLiteral(
    "Image Files (*.png;*.jpg;*.jpeg;*.bmp;*.tiff;*.gif)|*.png;*.jpg;*.jpeg;*.bmp;*.tiff;*.gif|PNG Images|*.png|"
    "JPEG Images|*.jpg;*.jpeg|Bitmap Images|*.bmp|TIFF Images|*.tiff|All Files|*.*");

TDocumentPickerHelper::TDocumentPickerHelper()
{
    setObjectName(QStringLiteral("frmDocumentPicker"));
    ++GCreated;
    ++GAlive;
    // No component is passed, so nothing is filled; the request itself loads
    // the texts when it is the first.
    TUIStringRepository::Instance()->ApplyStringsToComponent(nullptr, QStringLiteral("frmDocumentPicker"));
}

TDocumentPickerHelper::~TDocumentPickerHelper()
{
    --GAlive;
}

int TDocumentPickerHelper::InstancesCreated() { return GCreated; }
int TDocumentPickerHelper::InstancesAlive() { return GAlive; }
int TDocumentPickerHelper::DialogsShown() { return GDialogsShown; }

void TDocumentPickerHelper::Execute(const TDocumentPickedCallback &ACallback, bool AImagesOnly)
{
    QString path;
    {
        // A new dialog for each pick, gone before the file is read.
        auto dialog = std::make_unique<TFileDialogSettings>();
        dialog->Filter = AImagesOnly ? ImageFilesFilter : FallFiles;
        ++GDialogsShown;
        if (!FDialogs.Get().ExecuteOpen(*dialog))
            return;
        path = dialog->FileName;
    }
    const TBytes data = TPictureIO::ReadWholeFile(path, TPictureIO::MaxPictureFileBytes);
    if (ACallback)
        ACallback(FileNamePart(path), path, data);
}
