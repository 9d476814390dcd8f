#include "uPhotoPickerAction.h"

TPhotoPicker::TPhotoPicker(std::unique_ptr<ITakePhotoAction> AAction) : FAction(std::move(AAction))
{
    if (!FAction)
        FAction = std::make_unique<TTakePhotoFromLibraryAction>();
    FAction->SetOnDidFinishTaking([this](const QImage &APhoto) { PhotoTaken(APhoto); });
}

TPhotoPicker::~TPhotoPicker()
{
    // The action goes first: no photo can reach a picker being torn down.
    FAction.reset();
}

void TPhotoPicker::Execute(const TPhotoPickedCallback &ACallback)
{
    FCallback = ACallback;
    FAction->Execute();
}

void TPhotoPicker::PhotoTaken(const QImage &APhoto)
{
    if (FCallback)
        FCallback(APhoto);
    if (FAfterPick)
        FAfterPick(APhoto);
}
