#pragma once

#include "uTakePhotoAction.h"

#include <QImage>
#include <functional>
#include <memory>

using TPhotoPickedCallback = std::function<void(const QImage &APhoto)>;
using TPhotoPickerAfterPick = std::function<void(const QImage &APhoto)>;

// Picks a photo from the photo library. The picked photo goes first to the
// callback of the Execute that asked for it, then to OnAfterPick.
class TPhotoPicker
{
public:
    // AAction is the library to pick from; null takes the platform's, which
    // on the desktop delivers nothing.
    explicit TPhotoPicker(std::unique_ptr<ITakePhotoAction> AAction = nullptr);
    ~TPhotoPicker();
    TPhotoPicker(const TPhotoPicker &) = delete;
    TPhotoPicker &operator=(const TPhotoPicker &) = delete;

    // Keeps ACallback (it replaces the one of an earlier Execute) and runs the
    // library action.
    void Execute(const TPhotoPickedCallback &ACallback);

    const TPhotoPickerAfterPick &OnAfterPick() const { return FAfterPick; }
    void SetOnAfterPick(TPhotoPickerAfterPick AHandler) { FAfterPick = std::move(AHandler); }

private:
    void PhotoTaken(const QImage &APhoto);

    std::unique_ptr<ITakePhotoAction> FAction;
    TPhotoPickedCallback FCallback;
    TPhotoPickerAfterPick FAfterPick;
};
