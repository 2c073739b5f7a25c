#pragma once

#include "ForecastResult.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches the current weather for the station's location from a public
// forecast service and its geocoding service (HTTPS, JSON) and hands two
// display lines and a location label to the main window. The location is
// either fixed coordinates with an optional label, or a city text
// ("name, region, country") that the geocoding service resolves once. While
// a location is set the weather is refreshed every 15 minutes.
//
// The rule a reader must know: an answer belongs to the location it was
// asked for. Once the location changes or is cleared, answers still under
// way for the old one are dropped, so an old city can never come back.
class WeatherService : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultRefreshIntervalMs = 900000;
    // Each answer is a small JSON document; a larger one is not read, and
    // one that has not ended by the deadline counts as a network error.
    static constexpr qint64 answerLimitBytes = 1024 * 1024;
    static constexpr int answerDeadlineMs = 60000;

    explicit WeatherService(QObject* parent = nullptr);

    // Each non-empty code replaces the stored one; takes effect with the
    // next forecast request.
    void setUnits(const QString& windUnit, const QString& precipUnit);
    // Fixed coordinates; the label (or "lat, lon" with three decimals) is
    // the location shown. Starts the refresh and asks at once.
    void setCoordinates(double latitude, double longitude, const QString& label);
    // A city to geocode; an empty text clears the location (clearLocation).
    void setCity(const QString& text);
    // Forgets the city and coordinates and stops refreshing; answers still
    // under way are dropped. The last lines shown stay where they are.
    void clearLocation();
    // Asks for the forecast (geocoding the city first when needed).
    void refresh();
    void fetchForecast(double latitude, double longitude);

    QString city() const { return m_city; }
    QString location() const { return m_location; }
    QString windUnit() const { return m_windUnit; }
    QString precipUnit() const { return m_precipUnit; }
    bool coordinatesKnown() const { return m_coordinatesKnown; }
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    bool isRefreshing() const { return m_refreshTimer->isActive(); }

    // The refresh period; tests shorten it.
    void setRefreshInterval(int milliseconds);
    int refreshInterval() const { return m_refreshTimer->interval(); }

    // The services' base addresses: "weather/forecastServer" and
    // "weather/geocodingServer", each an https address.
    static QUrl forecastServer();
    static QUrl geocodingServer();

    static QString describeWeatherCode(int code);
    static QString windUnitLabel(const QString& code);
    static QString precipUnitLabel(const QString& code);
    static ForecastResult parseForecast(const QJsonObject& answer, const QString& windUnit,
                                        const QString& precipUnit);

signals:
    void weatherReady(const QString& conditions, const QString& detail, const QString& location);
    void weatherError(const QString& message);

private:
    void startRefreshing();
    void geocode();
    // Asks for the URL; the handler gets the whole answer of a request that
    // succeeded within the size and time limits (any other outcome is a
    // network error).
    bool send(const QUrl& url, const std::function<void(const QByteArray&)>& handler);
    void onGeocodeReply(const QByteArray& answer, const QString& wantedRegion, const QString& wantedCountry);
    void onForecastReply(const QByteArray& answer);

    QNetworkAccessManager* m_network;
    QTimer* m_refreshTimer;
    QString m_city;
    QString m_location;
    QString m_windUnit = QStringLiteral("kmh");
    QString m_precipUnit = QStringLiteral("mm");
    double m_latitude = 0.0;
    double m_longitude = 0.0;
    bool m_coordinatesKnown = false;
    // Counts location changes; an answer asked for under an older count is
    // dropped.
    quint64 m_locationGeneration = 0;
};
