#pragma once

#include <QString>
#include <QStringList>

// A tool's command: the argument list handed to the process, and the text the
// log shows. The text keeps the composition's blanks exactly; an argument that
// holds a blank is shown in double quotes so the log says what really ran.
class CommandLine
{
public:
    // Appends one argument. `lead` and `trail` are the blanks that the
    // composition writes around it.
    void append(const QString &arg, const QString &lead = QStringLiteral(" "),
                const QString &trail = QString());
    // Appends the other command's arguments and text unchanged.
    void append(const CommandLine &other);

    const QStringList &arguments() const { return m_args; }
    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_args.isEmpty(); }
    void clear();

    static QString shown(const QString &arg);

    bool operator==(const CommandLine &o) const = default;

private:
    QStringList m_args;
    QString m_text;
};
