#pragma once

enum class TDeviceSize
{
    dsPhone = 0,
    dsTablet = 1,
    dsDesktop = 2,
};

// The layout scale for a screen of AWidth x AHeight logical pixels, from its
// diagonal in inches at 160 pixels per inch: 0.5 below 5, 0.75 below 7, 0.85
// below 10, else 1.0.
float ScaleFactorForScreen(double AWidth, double AHeight);

// The layout scale for the primary screen; 1.0 without a screen.
float GetScaleFactor();

// The kind of device the program runs on. A desktop build has no device
// service, so this is always dsDesktop here.
TDeviceSize GetDeviceSize();
