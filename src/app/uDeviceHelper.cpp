#include "uDeviceHelper.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

float ScaleFactorForScreen(double AWidth, double AHeight)
{
    // Each step is rounded to single precision, so that 640 x 480 gives a
    // diagonal of exactly 5 and takes the next larger factor.
    const float w = static_cast<float>(AWidth / 160.0);
    const float h = static_cast<float>(AHeight / 160.0);
    const float d = static_cast<float>(std::sqrt(static_cast<double>(h) * h + static_cast<double>(w) * w));
    if (d < 5.0f)
        return 0.5f;
    if (d < 7.0f)
        return 0.75f;
    if (d < 10.0f)
        return 0.85f;
    return 1.0f;
}

float GetScaleFactor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 1.0f;
    return ScaleFactorForScreen(screen->size().width(), screen->size().height());
}

TDeviceSize GetDeviceSize()
{
    return TDeviceSize::dsDesktop;
}
