#pragma once

#include "FakePower.h"
#include "FakeSoundPlayer.h"
#include "FakeTaskbarProgress.h"
#include "mainwindow/MainWindow.h"

// The platform layers a window test hands the window, faked; a test class
// takes them as a base so its own options() adds only what it needs.
class WindowFakes
{
protected:
    FakePower power;
    FakeTaskbarProgress taskbar;
    FakeSoundPlayer sound;

    MainWindowOptions fakeOptions()
    {
        MainWindowOptions o;
        o.power = &power;
        o.taskbar = &taskbar;
        o.sound = &sound;
        return o;
    }
};
