/*
 * Looks up the weather in one or two HTTPS steps and reports the outcome by signal. A city goes
 * through geocode() to onGeocodeReply(), which stores the coordinates and asks for the forecast;
 * fixed coordinates go straight to the forecast. Both kinds of request pass through send(), which
 * remembers the location count they were made under, so an answer ends in its handler, in
 * weatherError or, when outdated, in nothing. The timer calls refresh(), which geocodes only while
 * no coordinates are known.
 */
#include "WeatherService.h"

#include "BoundedReply.h"
#include "ServicesLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrlQuery>

#include <cmath>

namespace {

const QString networkError = QStringLiteral("Weather: network error");
const QString cityNotFound = QStringLiteral("Weather: city not found");
const QString noData = QStringLiteral("Weather: no data");

// Read anew at each call, so a changed setting applies to the next request. The default stands in
// only for an absent key; a stored empty text gives a URL without a scheme, which send() turns
// down.
QUrl serverSetting(const char* key, const char* defaultUrl)
{
    return QUrl(QSettings().value(key, QString::fromLatin1(defaultUrl)).toString().trimmed(),
                QUrl::TolerantMode);
}

// The base address with a path of its own appended.
QUrl endpoint(QUrl base, const QString& path)
{
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    base.setPath(basePath + path);
    return base;
}

// 2.5 gives 3 and -2.5 gives -3. Going through an integer also means that -0.4 is shown as "0" and
// not as "-0".
int roundedHalfAwayFromZero(double value)
{
    return int(std::lround(value));
}

// An exact region name (2) outranks a partial one (1), ignoring case: "york" against "New York"
// scores 1. Without a wanted region each result scores 0 and the region has no say.
int regionScore(const QJsonObject& result, const QString& wantedRegion)
{
    if (wantedRegion.isEmpty())
        return 0;
    const QString admin1 = result.value("admin1").toString();
    if (admin1.compare(wantedRegion, Qt::CaseInsensitive) == 0)
        return 2;
    if (admin1.contains(wantedRegion, Qt::CaseInsensitive))
        return 1;
    // An absent code counts as contained.
    if (wantedRegion.contains(result.value("admin1_code").toString(), Qt::CaseInsensitive))
        return 1;
    return 0;
}

// Either the code or the full name will do, so "DE" and "Germany" both match. A match weighs as
// much as an exact region name: 0 + 2 and 2 + 0 tie, and the order of the results then decides.
int countryScore(const QJsonObject& result, const QString& wantedCountry)
{
    if (wantedCountry.isEmpty())
        return 0;
    const bool matches =
        result.value("country_code").toString().compare(wantedCountry, Qt::CaseInsensitive) == 0
        || result.value("country").toString().compare(wantedCountry, Qt::CaseInsensitive) == 0;
    return matches ? 2 : 0;
}

// The first of the results with the highest score.
QJsonObject bestMatch(const QJsonArray& results, const QString& wantedRegion, const QString& wantedCountry)
{
    // The array must not be empty; onGeocodeReply() checks that before the call.
    QJsonObject best = results.first().toObject();
    int bestScore = -1;
    for (const QJsonValue& value : results) {
        const QJsonObject result = value.toObject();
        const int score = regionScore(result, wantedRegion) + countryScore(result, wantedCountry);
        // Strictly greater, so on a tie the earlier result stays and the service's own ranking is
        // respected.
        if (score > bestScore) {
            best = result;
            bestScore = score;
        }
    }
    return best;
}

// Empty parts are left out together with their separators: "Springfield, Illinois US", or
// "Springfield US" without a region.
QString locationLabel(const QJsonObject& result)
{
    QString label = result.value("name").toString();
    const QString region = result.value("admin1").toString();
    const QString countryCode = result.value("country_code").toString();
    if (!region.isEmpty())
        label += QStringLiteral(", ") + region;
    if (!countryCode.isEmpty())
        label += QLatin1Char(' ') + countryCode;
    return label;
}

}  // namespace

WeatherService::WeatherService(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_refreshTimer(new QTimer(this))
{
    // The timer is only prepared here; it starts once a location is set.
    m_refreshTimer->setInterval(defaultRefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &WeatherService::refresh);
}

QUrl WeatherService::forecastServer()
{
    return serverSetting("weather/forecastServer", "https://api.open-meteo.com");
}

QUrl WeatherService::geocodingServer()
{
    return serverSetting("weather/geocodingServer", "https://geocoding-api.open-meteo.com");
}

void WeatherService::setRefreshInterval(int milliseconds)
{
    m_refreshTimer->setInterval(milliseconds);
}

void WeatherService::setUnits(const QString& windUnit, const QString& precipUnit)
{
    if (!windUnit.isEmpty())
        m_windUnit = windUnit;
    if (!precipUnit.isEmpty())
        m_precipUnit = precipUnit;
}

void WeatherService::setCoordinates(double latitude, double longitude, const QString& label)
{
    // The count moves on first, so no answer still under way for the old location can match it.
    ++m_locationGeneration;
    // With the city empty and the coordinates marked as known, later refreshes never geocode.
    m_city.clear();
    m_latitude = latitude;
    m_longitude = longitude;
    m_coordinatesKnown = true;
    m_location = label.trimmed();
    // 52.52 and 13.405 without a label are shown as "52.520, 13.405".
    if (m_location.isEmpty())
        m_location = QStringLiteral("%1, %2").arg(latitude, 0, 'f', 3).arg(longitude, 0, 'f', 3);
    startRefreshing();
    fetchForecast(m_latitude, m_longitude);
}

void WeatherService::setCity(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        clearLocation();
        return;
    }
    ++m_locationGeneration;
    m_city = text.trimmed();
    // Makes refresh() geocode the new city instead of using the coordinates of the former place.
    // m_location keeps its earlier text until onGeocodeReply() replaces it.
    m_coordinatesKnown = false;
    startRefreshing();
    refresh();
}

void WeatherService::clearLocation()
{
    ++m_locationGeneration;
    m_city.clear();
    // With no city and no known coordinates, a direct call of refresh() does nothing.
    m_coordinatesKnown = false;
    m_refreshTimer->stop();
}

void WeatherService::startRefreshing()
{
    // Starting a running timer begins its period again, so the next automatic refresh comes a full
    // interval after the location was set.
    m_refreshTimer->start();
}

void WeatherService::refresh()
{
    // A successful geocoding sets this flag, so later ticks go straight to the forecast. After a
    // failed one it stays false and the next tick tries the city again.
    if (m_coordinatesKnown)
        fetchForecast(m_latitude, m_longitude);
    else if (!m_city.isEmpty())
        geocode();
}

// The result tells only whether a request was sent, not whether it succeeded; failures arrive
// through weatherError.
bool WeatherService::send(const QUrl& url, const std::function<void(const QByteArray&)>& handler)
{
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        // The query carries the city or the coordinates, so it is left out of the log.
        qCWarning(lcServices, "Weather: %s is not an https address; nothing was asked",
                  qPrintable(url.toString(QUrl::RemoveQuery)));
        // Queued, so the error arrives from the event loop after the caller has returned, just as
        // the outcome of a real request does.
        QMetaObject::invokeMethod(this, [this] { emit weatherError(networkError); }, Qt::QueuedConnection);
        return false;
    }
    QNetworkReply* reply = m_network->get(QNetworkRequest(url));
    const std::shared_ptr<BoundedReply::Body> body = BoundedReply::read(reply, answerLimitBytes, answerDeadlineMs);
    // Taken at sending time. If a request goes out under count 4 and setCity() then moves the
    // count to 5, its answer is dropped without a signal.
    const quint64 generation = m_locationGeneration;
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, generation, handler] {
        // Scheduled before the first return so that each path frees the reply; the object stays
        // usable until control is back in the event loop.
        reply->deleteLater();
        if (body->tooLarge)
            qCWarning(lcServices, "Weather: the answer of %s is larger than %lld KiB; not read",
                      qPrintable(reply->url().host()), answerLimitBytes / 1024);
        // An answer for a location that has since changed or been cleared.
        if (generation != m_locationGeneration)
            return;
        // Qt also reports HTTP statuses such as 404 through error(). The body has its own test,
        // since a handler must only see an answer that is whole.
        if (reply->error() != QNetworkReply::NoError || !body->complete(answerLimitBytes)) {
            emit weatherError(networkError);
            return;
        }
        handler(body->bytes);
    });
    return true;
}

void WeatherService::geocode()
{
    // "Springfield, Illinois, US" gives name, region and country; value() yields an empty text for
    // a part that is not there. Only the name is sent, while region and country rank the up to ten
    // results in bestMatch().
    const QStringList parts = m_city.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString name = parts.value(0).trimmed();
    const QString wantedRegion = parts.value(1).trimmed();
    const QString wantedCountry = parts.value(2).trimmed();

    QUrl url = endpoint(geocodingServer(), QStringLiteral("/v1/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("name"), name);
    query.addQueryItem(QStringLiteral("count"), QStringLiteral("10"));
    url.setQuery(query);
    // The wanted texts are captured by value because the answer arrives after this method has
    // returned.
    send(url, [this, wantedRegion, wantedCountry](const QByteArray& answer) {
        onGeocodeReply(answer, wantedRegion, wantedCountry);
    });
}

void WeatherService::onGeocodeReply(const QByteArray& answer, const QString& wantedRegion,
                                    const QString& wantedCountry)
{
    // Unreadable JSON turns into an empty array on the way through these calls, so it is reported
    // like a city without results.
    const QJsonArray results = QJsonDocument::fromJson(answer).object().value("results").toArray();
    if (results.isEmpty()) {
        emit weatherError(cityNotFound);
        return;
    }
    const QJsonObject chosen = bestMatch(results, wantedRegion, wantedCountry);
    // The location count is left alone here: this is still the same location, now resolved, and
    // the forecast request that follows must carry the current count.
    m_latitude = chosen.value("latitude").toDouble();
    m_longitude = chosen.value("longitude").toDouble();
    m_coordinatesKnown = true;
    m_location = locationLabel(chosen);
    fetchForecast(m_latitude, m_longitude);
}

void WeatherService::fetchForecast(double latitude, double longitude)
{
    QUrl url = endpoint(forecastServer(), QStringLiteral("/v1/forecast"));
    QUrlQuery query;
    // Six significant digits: 103.851959 is sent as "103.852". QString::number() uses a decimal
    // point whatever the system's locale.
    query.addQueryItem(QStringLiteral("latitude"), QString::number(latitude, 'g', 6));
    query.addQueryItem(QStringLiteral("longitude"), QString::number(longitude, 'g', 6));
    // parseForecast() reads these values by the same names, so a change here needs one there.
    query.addQueryItem(QStringLiteral("current"), QStringLiteral("temperature_2m,weather_code,wind_speed_10m"));
    query.addQueryItem(QStringLiteral("daily"), QStringLiteral("precipitation_sum"));
    query.addQueryItem(QStringLiteral("wind_speed_unit"), m_windUnit);
    query.addQueryItem(QStringLiteral("precipitation_unit"), m_precipUnit);
    query.addQueryItem(QStringLiteral("timezone"), QStringLiteral("auto"));
    url.setQuery(query);
    send(url, [this](const QByteArray& answer) { onForecastReply(answer); });
}

void WeatherService::onForecastReply(const QByteArray& answer)
{
    // Unreadable JSON becomes an empty object, which parseForecast() returns as not ok.
    const ForecastResult result = parseForecast(QJsonDocument::fromJson(answer).object(), m_windUnit, m_precipUnit);
    if (!result.ok) {
        emit weatherError(noData);
        return;
    }
    emit weatherReady(result.conditions, result.detail, m_location);
}

// Works on its arguments alone. Only an absent or empty "current" object leaves the result not ok;
// a single absent number reads as 0.
ForecastResult WeatherService::parseForecast(const QJsonObject& answer, const QString& windUnit,
                                             const QString& precipUnit)
{
    ForecastResult result;
    const QJsonObject current = answer.value("current").toObject();
    if (current.isEmpty())
        return result;

    const double temperature = current.value("temperature_2m").toDouble();
    const double windSpeed = current.value("wind_speed_10m").toDouble();
    const int weatherCode = current.value("weather_code").toInt();
    const QJsonArray precipitation = answer.value("daily").toObject().value("precipitation_sum").toArray();
    // The first entry of the daily list is used, and an empty list counts as no rain.
    const double rain = precipitation.isEmpty() ? 0.0 : precipitation.first().toDouble();

    result.conditions = QStringLiteral("%1°C  %2")
                            .arg(roundedHalfAwayFromZero(temperature))
                            .arg(describeWeatherCode(weatherCode));
    // Inches get two decimals because small amounts would vanish with one: 0.04 would read "0.0".
    // A wind of 12.6 and 0.4 mm of rain give "Wind 13 km/h   Rain 0.4 mm".
    result.detail = QStringLiteral("Wind %1 %2   Rain %3 %4")
                        .arg(QString::number(roundedHalfAwayFromZero(windSpeed)), windUnitLabel(windUnit),
                             QString::number(rain, 'f', precipUnit == QLatin1String("inch") ? 2 : 1),
                             precipUnitLabel(precipUnit));
    result.ok = true;
    return result;
}

QString WeatherService::describeWeatherCode(int code)
{
    // Grades of strength share a text, as 61, 63 and 65 do. An unlisted code gives "--", so the
    // temperature is still shown.
    switch (code) {
    case 0: return QStringLiteral("Clear");
    case 1: return QStringLiteral("Mainly clear");
    case 2: return QStringLiteral("Partly cloudy");
    case 3: return QStringLiteral("Overcast");
    case 45: case 48: return QStringLiteral("Fog");
    case 51: case 53: case 55: return QStringLiteral("Drizzle");
    case 56: case 57: return QStringLiteral("Freezing drizzle");
    case 61: case 63: case 65: return QStringLiteral("Rain");
    case 66: case 67: return QStringLiteral("Freezing rain");
    case 71: case 73: case 75: return QStringLiteral("Snow");
    case 77: return QStringLiteral("Snow grains");
    case 80: case 81: case 82: return QStringLiteral("Showers");
    case 85: case 86: return QStringLiteral("Snow showers");
    case 95: return QStringLiteral("Thunderstorm");
    case 96: case 99: return QStringLiteral("Thunderstorm, hail");
    default: return QStringLiteral("--");
    }
}

QString WeatherService::windUnitLabel(const QString& code)
{
    if (code == QLatin1String("ms"))
        return QStringLiteral("m/s");
    if (code == QLatin1String("mph"))
        return QStringLiteral("mph");
    if (code == QLatin1String("kn"))
        return QStringLiteral("kn");
    // Covers the default code "kmh" and also any code not named above.
    return QStringLiteral("km/h");
}

QString WeatherService::precipUnitLabel(const QString& code)
{
    return code == QLatin1String("inch") ? QStringLiteral("in") : QStringLiteral("mm");
}
