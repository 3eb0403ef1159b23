#pragma once

#include <QObject>

class ToolRunner;

// Lives as a child of the window and knows the run going on, so that a
// window destroyed in the middle of a run takes its tool down with it.
class RunWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~RunWatch() override;

    ToolRunner *active = nullptr;
};
