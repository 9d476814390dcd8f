#pragma once

#include <QImage>
#include <functional>
#include <utility>

// A phone's photo source (its camera or its photo library) as a command:
// Execute asks for a photo and the did-finish handler receives it, at once or
// later. A source that delivers nothing never calls the handler.
class ITakePhotoAction
{
public:
    using TDidFinishTaking = std::function<void(const QImage &AImage)>;

    virtual ~ITakePhotoAction() = default;

    virtual void Execute() = 0;
    void SetOnDidFinishTaking(TDidFinishTaking AHandler) { FOnDidFinishTaking = std::move(AHandler); }

protected:
    // Hands a taken photo to the handler, when one is set.
    void DidFinishTaking(const QImage &AImage)
    {
        if (FOnDidFinishTaking)
            FOnDidFinishTaking(AImage);
    }

private:
    TDidFinishTaking FOnDidFinishTaking;
};

// The desktop has neither a camera service nor a photo library: Execute
// delivers nothing.
class TDesktopPhotoAction : public ITakePhotoAction
{
public:
    void Execute() override {}
};

using TTakePhotoFromCameraAction = TDesktopPhotoAction;
using TTakePhotoFromLibraryAction = TDesktopPhotoAction;
