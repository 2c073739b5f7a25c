#pragma once

#include <QString>

// The example request URLs the API page shows, built from what the page
// holds. Rich text; every value typed by the operator is escaped, so "<"
// and "&" show as written. Nothing is URL-encoded.
struct ApiExamples
{
    bool localOnly = true;   // 127.0.0.1, else the placeholder "<this-pc>"
    bool https = false;
    int port = 9001;
    QString username;        // empty: no "user=" part
    QString password;        // empty: the word "PASSWORD" stands in

    QString html() const;
};
