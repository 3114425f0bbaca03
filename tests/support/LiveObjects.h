#pragma once

// How many QObjects are alive in the process, counted through Qt's object
// hooks (the ones debugging tools use): a test that lets work end after its
// owner is gone checks that what the work made was freed too.

#include <QtGlobal>

#include <atomic>

extern quintptr Q_CORE_EXPORT qtHookData[];

class LiveObjects
{
public:
    static LiveObjects& instance()
    {
        static LiveObjects live;
        return live;
    }
    int count() const { return alive.load(); }

private:
    // Qt's hook slots: 3 is an object added, 4 one removed.
    enum { AddObject = 3, RemoveObject = 4 };
    using Hook = void (*)(QObject*);

    LiveObjects()
    {
        previousAdd = reinterpret_cast<Hook>(qtHookData[AddObject]);
        previousRemove = reinterpret_cast<Hook>(qtHookData[RemoveObject]);
        qtHookData[AddObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[RemoveObject] = reinterpret_cast<quintptr>(&removed);
    }
    static void added(QObject* object)
    {
        ++instance().alive;
        if (instance().previousAdd)
            instance().previousAdd(object);
    }
    static void removed(QObject* object)
    {
        --instance().alive;
        if (instance().previousRemove)
            instance().previousRemove(object);
    }

    std::atomic<int> alive{0};
    Hook previousAdd = nullptr;
    Hook previousRemove = nullptr;
};
