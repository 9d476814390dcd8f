#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The program-wide base exception: every failure the program raises carries a
// user-readable message.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &AMessage);
    ~Exception() override;

    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};
