#pragma once

#include "uFrameSaveAS.h"

// The save-as frame of the iPhone and iPad targets.
class TframeIOSSaveAS final : public TframeSaveAS
{
public:
    explicit TframeIOSSaveAS(IDialogs *ADialogs = nullptr, QWidget *AParent = nullptr)
        : TframeSaveAS(QStringLiteral("frameIOSSaveAS"), ADialogs, AParent)
    {
    }
};
