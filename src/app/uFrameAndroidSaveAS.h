#pragma once

#include "uFrameSaveAS.h"

// The save-as frame of the Android targets.
class TframeAndroidSaveAS final : public TframeSaveAS
{
public:
    explicit TframeAndroidSaveAS(IDialogs *ADialogs = nullptr, QWidget *AParent = nullptr)
        : TframeSaveAS(QStringLiteral("frameAndroidSaveAS"), ADialogs, AParent)
    {
    }
};
