#pragma once

#include <QList>
#include <QUrl>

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
    QList<QUrl> opened;  // what the window had the desktop open, with fakeOptionsOpeningUrls

    MainWindowOptions fakeOptions()
    {
        MainWindowOptions o;
        o.power = &power;
        o.taskbar = &taskbar;
        o.sound = &sound;
        return o;
    }

    // The fakes, and a desktop that records what it is asked to open.
    MainWindowOptions fakeOptionsOpeningUrls()
    {
        MainWindowOptions o = fakeOptions();
        o.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        return o;
    }
};
