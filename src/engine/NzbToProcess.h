/*
 * Ties one parity job to its NZB and records the current step and that step's state.
 */
#pragma once

#include "engine/ParityJob.h"

#include <QObject>

class NzbFiles;

// The post-processing list entry of one NZB.
class NzbToProcess : public QObject
{
    Q_OBJECT

public:
    explicit NzbToProcess(QObject* parent = nullptr);
    ~NzbToProcess() override;

    enum Step { StepPar2 = 0, StepUnrar = 1, StepUnsplit = 2 };
    enum State { StateWaiting = 0, StateRunning = 1, StateDone = 2 };

    ParityJob parityJob;
    NzbFiles* nzb = nullptr;  // not owned
    // A plain int, so the compiler won't reject values outside Step.
    int step = StepPar2;
    int state = StateWaiting;
};
