/*
 * Keeps a tool's argument list and its log text in step. Each appended argument goes into the list
 * as it is, and into the text with its lead and trail blanks, quoted when it holds a space.
 */
#include "job/CommandLine.h"

QString CommandLine::shown(const QString &arg)
{
    // Only a space triggers quoting; no other character is escaped.
    if (arg.contains(QLatin1Char(' ')))
        return QLatin1Char('"') + arg + QLatin1Char('"');
    return arg;
}

void CommandLine::append(const QString &arg, const QString &lead, const QString &trail)
{
    m_args.append(arg);
    m_text += lead + shown(arg) + trail;
}

void CommandLine::append(const CommandLine &other)
{
    m_args.append(other.m_args);
    m_text += other.m_text;
}

void CommandLine::clear()
{
    m_args.clear();
    m_text.clear();
}
