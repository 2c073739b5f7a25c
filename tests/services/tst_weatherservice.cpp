/*
 * Runs WeatherService against a local HTTPS fixture server and compares the requests it sends and
 * the signals it emits with the expected ones. The server starts once for the whole run under a
 * certificate this process is told to trust, and the service finds it through two settings written
 * again before each test row. Parsing and weather code tests call static functions directly and
 * send nothing. The network tests script the answers first, attach signal spies, start a lookup by
 * city or coordinates, wait for a signal, and then inspect the requests the server recorded.
 */
#include "HttpsFixtureServer.h"
#include "TestCertificate.h"
#include "TestMain.h"
#include "WeatherService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

namespace {

const QString searchPath = "/v1/search";
const QString forecastPath = "/v1/forecast";

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Temperature 21.6 shows as 22 and wind 13.5 as 14. Of the two rain values only the first is
// shown: 0.04 reads "0.0" in mm but "0.04" in inches, which tells the two formats apart.
const QByteArray sunnyForecast =
    R"({"current":{"temperature_2m":21.6,"weather_code":1,"wind_speed_10m":13.5},)"
    R"("daily":{"precipitation_sum":[0.04,1.2]}})";

// Both services share one server here and are told apart by path alone. The values stay in the
// settings, so a test that points elsewhere relies on init() to point the next one back.
void pointAt(const QUrl& server)
{
    QSettings settings;
    settings.setValue("weather/forecastServer", server.toString());
    settings.setValue("weather/geocodingServer", server.toString());
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending.
class WeatherServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void forecastsAreRead_data();
    void forecastsAreRead();
    void weatherCodesAreDescribed_data();
    void weatherCodesAreDescribed();
    void aCityIsGeocodedToTheBestMatch_data();
    void aCityIsGeocodedToTheBestMatch();
    void coordinatesAreAskedForAndRefreshed();
    void failuresAreReportedAndKeepTheLocation_data();
    void failuresAreReportedAndKeepTheLocation();
    void onlyATrustedHttpsServerIsAsked();
    void clearingTheLocationStopsItsRefresh_data();
    void clearingTheLocationStopsItsRefresh();
    void aNewCityDropsTheAnswerForTheOldOne();

private:
    // Shared by all tests. init() reinstalls only the forecast answer, so a test that geocodes
    // must set its own search answer.
    HttpsFixtureServer m_server;
    TestCertificate m_certificate;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without a
// working server.
void WeatherServiceTest::initTestCase()
{
    m_certificate = TestCertificate::create(TestEnvironment::makeFolder("weather-tls"));
    QVERIFY(m_certificate.isValid());
    // Trust is given to this one certificate, before any WeatherService exists. Another
    // certificate made the same way stays unknown, which the untrusted server test depends on.
    m_certificate.trustInThisProcess();
    QVERIFY(m_server.startHttps(m_certificate));
}

// Called before each data row as well as each plain test, so request counts start from zero every
// time.
void WeatherServiceTest::init()
{
    pointAt(m_server.baseUrl());
    m_server.clearRequests();
    m_server.setJson(forecastPath, sunnyForecast);
}

void WeatherServiceTest::forecastsAreRead_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("windUnit");
    QTest::addColumn<QString>("precipUnit");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("conditions");
    QTest::addColumn<QString>("detail");

    // 2.4 rounds down to 2 and 14.5 up to 15. Rain of 1.25 must give 1.3, where rounding halves to
    // even would give 1.2.
    QTest::newRow("metric") << QByteArray(R"({"current":{"temperature_2m":2.4,"weather_code":61,"wind_speed_10m":14.5},)"
                                          R"("daily":{"precipitation_sum":[1.25]}})")
                            << "kmh" << "mm" << true << QString("2°C  Rain") << "Wind 15 km/h   Rain 1.3 mm";
    // -0.5 becomes -1 and 2.5 becomes 3; adding a half and rounding down would turn -0.5 into 0.
    // With no "daily" object the rain reads 0.0.
    QTest::newRow("halves away from zero")
        << QByteArray(R"({"current":{"temperature_2m":-0.5,"weather_code":3,"wind_speed_10m":2.5}})") << "ms" << "mm"
        << true << QString("-1°C  Overcast") << "Wind 3 m/s   Rain 0.0 mm";
    // Temperature is the only value present: a missing code reads as code 0, "Clear", and missing
    // wind as 0.
    QTest::newRow("a half up") << QByteArray(R"({"current":{"temperature_2m":2.5}})") << "kn" << "mm" << true
                               << QString("3°C  Clear") << "Wind 0 kn   Rain 0.0 mm";
    // Inches need the second decimal, since 0.04 with one decimal would read as no rain.
    QTest::newRow("inches with two decimals")
        << QByteArray(R"({"current":{"temperature_2m":10,"weather_code":95,"wind_speed_10m":7},)"
                      R"("daily":{"precipitation_sum":[0.04]}})")
        << "mph" << "inch" << true << QString("10°C  Thunderstorm") << "Wind 7 mph   Rain 0.04 in";
    // An empty list is treated like a missing one, so taking the first element must not be assumed
    // to work.
    QTest::newRow("an empty rain list") << QByteArray(R"({"current":{"temperature_2m":5},"daily":{"precipitation_sum":[]}})")
                                        << "kmh" << "mm" << true << QString("5°C  Clear") << "Wind 0 km/h   Rain 0.0 mm";
    // Unknown units fall back to km/h and mm, and an unknown code to "--". The forecast still
    // counts as good.
    QTest::newRow("an unknown code and unit")
        << QByteArray(R"({"current":{"temperature_2m":5,"weather_code":4}})") << "furlongs" << "pints" << true
        << QString("5°C  --") << "Wind 0 km/h   Rain 0.0 mm";
    // Rain alone does not make a forecast: without "current" the result is not ok and both texts
    // stay empty.
    QTest::newRow("no current weather") << QByteArray(R"({"daily":{"precipitation_sum":[1]}})") << "kmh" << "mm"
                                        << false << QString() << QString();
    // An object without any values is rejected too, instead of being shown as 0°C and clear.
    QTest::newRow("an empty current object") << QByteArray(R"({"current":{}})") << "kmh" << "mm" << false << QString()
                                             << QString();
}

void WeatherServiceTest::forecastsAreRead()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, windUnit);
    QFETCH(QString, precipUnit);
    QFETCH(bool, ok);
    QFETCH(QString, conditions);
    QFETCH(QString, detail);

    const ForecastResult result =
        WeatherService::parseForecast(QJsonDocument::fromJson(answer).object(), windUnit, precipUnit);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.conditions, conditions);
    QCOMPARE(result.detail, detail);
}

void WeatherServiceTest::weatherCodesAreDescribed_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The last entry holds codes without a description, picked next to and between the known ones:
    // 4 follows 3, and 97 lies between 96 and 99.
    const QList<QPair<QList<int>, QString>> table = {
        {{0}, "Clear"},
        {{1}, "Mainly clear"},
        {{2}, "Partly cloudy"},
        {{3}, "Overcast"},
        {{45, 48}, "Fog"},
        {{51, 53, 55}, "Drizzle"},
        {{56, 57}, "Freezing drizzle"},
        {{61, 63, 65}, "Rain"},
        {{66, 67}, "Freezing rain"},
        {{71, 73, 75}, "Snow"},
        {{77}, "Snow grains"},
        {{80, 81, 82}, "Showers"},
        {{85, 86}, "Snow showers"},
        {{95}, "Thunderstorm"},
        {{96, 99}, "Thunderstorm, hail"},
        {{-1, 4, 50, 97, 100}, "--"},
    };
    // Each code becomes a row named after its number, so {45, 48} gives rows "45" and "48" and a
    // failure names the exact code.
    for (const auto& [codes, text] : table)
        for (int code : codes)
            QTest::addRow("%d", code) << code << text;
}

void WeatherServiceTest::weatherCodesAreDescribed()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(WeatherService::describeWeatherCode(code), text);
}

// The city text is split at commas into a name and the wanted region and country. Only the name is
// sent; the other parts choose among the results that come back.
void WeatherServiceTest::aCityIsGeocodedToTheBestMatch_data()
{
    QTest::addColumn<QString>("city");
    QTest::addColumn<QByteArray>("results");
    QTest::addColumn<QString>("sentName");
    QTest::addColumn<QString>("latitude");  // as the forecast request carries it
    QTest::addColumn<QString>("location");

    // Parts are trimmed and compared without regard to case. Both entries match "us", but only the
    // second also matches "ILLINOIS", so it wins although it comes later.
    QTest::newRow("region and country outscore the country alone")
        << " Springfield, ILLINOIS , us "
        << QByteArray(R"([{"name":"Springfield","admin1":"Missouri","admin1_code":"MO","country_code":"US","latitude":37.2,"longitude":-93.3},
                          {"name":"Springfield","admin1":"Illinois","admin1_code":"IL","country_code":"US","latitude":39.8,"longitude":-89.6}])")
        << "Springfield" << "39.8" << "Springfield, Illinois US";
    // "GB" matches both entries equally, so the later one must not replace the first: latitude
    // 51.46, not 54.4.
    QTest::newRow("a tie keeps the earlier")
        << "Richmond,,GB"
        << QByteArray(R"([{"name":"Richmond","admin1":"England","admin1_code":"ENG","country_code":"GB","latitude":51.46,"longitude":-0.3},
                          {"name":"Richmond","admin1":"England","admin1_code":"ENG","country_code":"GB","latitude":54.4,"longitude":-1.7}])")
        << "Richmond" << "51.46" << "Richmond, England GB";
    // "Kent" matches neither region name. The second entry has no admin1_code, and an empty text
    // is contained in any text, so it outranks the first, whose "ZZ" is not in "Kent". Latitude
    // 53.0 is sent as "53".
    QTest::newRow("a missing region code counts as contained")
        << "Ashford, Kent"
        << QByteArray(R"([{"name":"Ashford","admin1":"Surrey","admin1_code":"ZZ","country_code":"GB","latitude":51.43,"longitude":-0.46},
                          {"name":"Ashford","admin1":"Leinster","country_code":"IE","latitude":53.0,"longitude":-6.1}])")
        << "Ashford" << "53" << "Ashford, Leinster IE";
    // "france" is found within "Île-de-France" whatever its case, while the Texas entry offers
    // nothing that matches.
    QTest::newRow("a region found inside admin1")
        << "Paris, france"
        << QByteArray(R"([{"name":"Paris","admin1":"Texas","admin1_code":"TX","country_code":"US","latitude":33.66,"longitude":-95.55},
                          {"name":"Paris","admin1":"Île-de-France","admin1_code":"11","country_code":"FR","latitude":48.85,"longitude":2.35}])")
        << "Paris" << "48.85" << QString::fromUtf8("Paris, Île-de-France FR");
    // The blank part is not dropped, so "Australia" remains the third part, the one for the
    // country, and the Scottish entry loses.
    QTest::newRow("a blank part keeps the country third")
        << "Perth, , Australia"
        << QByteArray(R"([{"name":"Perth","admin1":"Scotland","country_code":"GB","country":"United Kingdom","latitude":56.4,"longitude":-3.4},
                          {"name":"Perth","admin1":"Western Australia","country_code":"AU","country":"Australia","latitude":-31.95,"longitude":115.86}])")
        << "Perth" << "-31.95" << "Perth, Western Australia AU";
    // With no region or country given, order decides. The winner has no admin1, so its label is
    // "Lima PE" without a comma.
    QTest::newRow("nothing wanted takes the first")
        << "Lima"
        << QByteArray(R"([{"name":"Lima","country_code":"PE","latitude":-12.04,"longitude":-77.03},
                          {"name":"Lima","admin1":"Ohio","country_code":"US","latitude":40.74,"longitude":-84.1}])")
        << "Lima" << "-12.04" << "Lima PE";
}

void WeatherServiceTest::aCityIsGeocodedToTheBestMatch()
{
    QFETCH(QString, city);
    QFETCH(QByteArray, results);
    QFETCH(QString, sentName);
    QFETCH(QString, latitude);
    QFETCH(QString, location);

    m_server.setJson(searchPath, R"({"results":)" + results + "}");
    WeatherService weather;
    // The spies are attached before setCity() so that no signal can be missed.
    QSignalSpy ready(&weather, &WeatherService::weatherReady);
    QSignalSpy errors(&weather, &WeatherService::weatherError);
    weather.setCity(city);
    // Only the outer blanks go; the commas and inner blanks stay as typed.
    QCOMPARE(weather.city(), city.trimmed());
    // Refreshing is on as soon as a city is set, before any answer has arrived.
    QVERIFY(weather.isRefreshing());
    QVERIFY(ready.wait(15000));
    QVERIFY(errors.isEmpty());

    const auto searches = m_server.requestsFor(searchPath);
    QCOMPARE(searches.size(), 1);
    QCOMPARE(searches.first().query.queryItemValue("name", QUrl::FullyDecoded), sentName);
    QCOMPARE(searches.first().query.queryItemValue("count"), QStringLiteral("10"));
    // Name and count are the whole query, so the region and country never reach the geocoder.
    QCOMPARE(searches.first().query.queryItems().size(), 2);
    const auto forecasts = m_server.requestsFor(forecastPath);
    QCOMPARE(forecasts.size(), 1);
    QCOMPARE(forecasts.first().query.queryItemValue("latitude"), latitude);

    QCOMPARE(ready.first().at(0).toString(), QString::fromUtf8("22°C  Mainly clear"));
    // No units were set, so this also fixes the defaults, km/h and mm.
    QCOMPARE(ready.first().at(1).toString(), QStringLiteral("Wind 14 km/h   Rain 0.0 mm"));
    QCOMPARE(ready.first().at(2).toString(), location);
    QVERIFY(weather.coordinatesKnown());

    // Later refreshes reuse the coordinates without geocoding again.
    weather.refresh();
    QVERIFY(ready.wait(15000));
    QCOMPARE(m_server.requestsFor(searchPath).size(), 1);
    QCOMPARE(m_server.requestsFor(forecastPath).size(), 2);
}

void WeatherServiceTest::coordinatesAreAskedForAndRefreshed()
{
    WeatherService weather;
    QCOMPARE(weather.refreshInterval(), WeatherService::defaultRefreshIntervalMs);
    QVERIFY(!weather.isRefreshing());
    QSignalSpy ready(&weather, &WeatherService::weatherReady);

    // Each call leaves one unit empty, and the query below must carry both mph and inch: an empty
    // text keeps the unit already set.
    weather.setUnits("mph", "");
    weather.setUnits("", "inch");
    // Short enough for several ticks to fall within the test.
    weather.setRefreshInterval(300);
    // A name of blanks counts as none, so the label is built from the coordinates with three
    // decimals.
    weather.setCoordinates(51.5, -0.25, "  ");
    QCOMPARE(weather.location(), QStringLiteral("51.500, -0.250"));
    QVERIFY(ready.wait(15000));
    // The numbers are those of the fixture, unconverted: 13.5 gives 14 mph. The units are
    // requested from the server and only the labels change here.
    QCOMPARE(ready.first().at(1).toString(), QStringLiteral("Wind 14 mph   Rain 0.04 in"));
    QCOMPARE(ready.first().at(2).toString(), QStringLiteral("51.500, -0.250"));

    // value(0) yields an empty request when the list is empty, so the comparison fails instead of
    // the test crashing.
    const auto first = m_server.requestsFor(forecastPath).value(0);
    QCOMPARE(first.rawQuery, QByteArray("latitude=51.5&longitude=-0.25&current=temperature_2m,weather_code,wind_speed_10m"
                                        "&daily=precipitation_sum&wind_speed_unit=mph&precipitation_unit=inch"
                                        "&timezone=auto"));

    // Every tick asks for the same place again, without geocoding.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestsFor(forecastPath).size() >= 3, 15000);
    QVERIFY(m_server.requestsFor(searchPath).isEmpty());
    for (const auto& request : m_server.requestsFor(forecastPath))
        QCOMPARE(request.rawQuery, first.rawQuery);

    // Coordinates are sent with six significant digits: -33.868820 goes out as -33.8688 and
    // 151.209296 as 151.209. The label is trimmed.
    weather.setCoordinates(-33.868820, 151.209296, "  Sydney studio ");
    QCOMPARE(weather.location(), QStringLiteral("Sydney studio"));
    // Polls because the newest recorded request may still be one for the old place.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestsFor(forecastPath).last().query.queryItemValue("latitude")
                                 == QStringLiteral("-33.8688"),
                             15000);
    QCOMPARE(m_server.requestsFor(forecastPath).last().query.queryItemValue("longitude"), QStringLiteral("151.209"));
}

// Each row spoils the answer of one path; the other path keeps a working one.
void WeatherServiceTest::failuresAreReportedAndKeepTheLocation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    // The body is valid JSON, so it is the status that makes this a network error.
    QTest::newRow("geocoding fails") << searchPath << 500 << QByteArray("{}") << "Weather: network error";
    QTest::newRow("no results") << searchPath << 200 << QByteArray(R"({"results":[]})") << "Weather: city not found";
    QTest::newRow("no results key") << searchPath << 200 << QByteArray(R"({"generationtime_ms":0.5})")
                                    << "Weather: city not found";
    // Text that is not JSON parses to an empty object and so ends like an answer without results.
    QTest::newRow("geocoding answers no JSON") << searchPath << 200 << QByteArray("<html>busy</html>")
                                               << "Weather: city not found";
    QTest::newRow("the forecast fails") << forecastPath << 404 << QByteArray("{}") << "Weather: network error";
    QTest::newRow("the forecast has no data") << forecastPath << 200 << QByteArray(R"({"daily":{}})")
                                              << "Weather: no data";
    // Answers above 1 MiB are not read, however well formed.
    const QByteArray padding = "\"padding\":\"" + QByteArray(WeatherService::answerLimitBytes, 'x') + "\",";
    // Has no opening brace, because the rows put "{" and the padding in front. The whole is valid
    // JSON just over the limit, so only its size can be the reason for refusal.
    const QByteArray oslo = R"("results":[{"name":"Oslo","country_code":"NO","latitude":59.9,"longitude":10.7}]})";
    QTest::newRow("geocoding answers too much") << searchPath << 200 << QByteArray("{" + padding + oslo)
                                                << "Weather: network error";
    // mid(1) drops the forecast's own opening brace, which the new one before the padding
    // replaces.
    QTest::newRow("the forecast answers too much")
        << forecastPath << 200 << QByteArray("{" + padding + sunnyForecast.mid(1)) << "Weather: network error";
}

void WeatherServiceTest::failuresAreReportedAndKeepTheLocation()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    m_server.setJson(searchPath, R"({"results":[{"name":"Oslo","country_code":"NO","latitude":59.9,"longitude":10.7}]})");
    // Must follow the working search answer, since it replaces that one when the row's path is the
    // search path.
    m_server.setAnswer(path, HttpsFixtureServer::Answer{status, body});
    // Only the oversized rows expect this warning. Qt Test fails a row whose announced message
    // never appears, so it must not be announced for the others.
    if (body.size() > WeatherService::answerLimitBytes)
        QTest::ignoreMessage(QtWarningMsg, "Weather: the answer of 127.0.0.1 is larger than 1024 KiB; not read");
    WeatherService weather;
    QSignalSpy ready(&weather, &WeatherService::weatherReady);
    QSignalSpy errors(&weather, &WeatherService::weatherError);
    weather.setCity("Oslo");
    QVERIFY(errors.wait(15000));
    QCOMPARE(errors.first().first().toString(), message);
    // One failed attempt reports one error, and the city and the refreshing stay in force after
    // it.
    QCOMPARE(errors.size(), 1);
    QVERIFY(ready.isEmpty());
    QCOMPARE(weather.city(), QStringLiteral("Oslo"));
    QVERIFY(weather.isRefreshing());

    // The next refresh tries again and succeeds once the services answer.
    m_server.setJson(forecastPath, sunnyForecast);
    // Either answer may have been the spoiled one, so both are set right before the retry.
    m_server.setJson(searchPath, R"({"results":[{"name":"Oslo","country_code":"NO","latitude":59.9,"longitude":10.7}]})");
    weather.refresh();
    QVERIFY(ready.wait(15000));
    QCOMPARE(ready.first().at(2).toString(), QStringLiteral("Oslo NO"));
}

void WeatherServiceTest::onlyATrustedHttpsServerIsAsked()
{
    // A server whose certificate nobody vouches for.
    const TestCertificate stranger = TestCertificate::create(TestEnvironment::makeFolder("weather-stranger"));
    // The certificate itself is in order; it just was never passed to trustInThisProcess().
    QVERIFY(stranger.isValid());
    HttpsFixtureServer untrusted;
    QVERIFY(untrusted.startHttps(stranger));
    untrusted.setJson(forecastPath, sunnyForecast);
    pointAt(untrusted.baseUrl());

    WeatherService weather;
    QSignalSpy ready(&weather, &WeatherService::weatherReady);
    QSignalSpy errors(&weather, &WeatherService::weatherError);
    // Coordinates skip geocoding, so the forecast server is the only one involved.
    weather.setCoordinates(1, 2, "x");
    QVERIFY(errors.wait(15000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Weather: network error"));
    // The TLS handshake fails before any HTTP request is sent, so the server has nothing to
    // record.
    QVERIFY(untrusted.requests().isEmpty());

    // Plain HTTP is not asked at all.
    HttpsFixtureServer plain;
    QVERIFY(plain.startHttp());
    plain.setJson(forecastPath, sunnyForecast);
    pointAt(plain.baseUrl());
    // Without this, first() below would still return the error from the untrusted server.
    errors.clear();
    weather.refresh();
    QVERIFY(errors.wait(15000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Weather: network error"));
    // Leaves time for a late request to arrive before the list is checked for being empty.
    QTest::qWait(200);
    QVERIFY(plain.requests().isEmpty());
    QVERIFY(ready.isEmpty());
}

void WeatherServiceTest::clearingTheLocationStopsItsRefresh_data()
{
    // Both ways of clearing, clearLocation() and a city of blanks, must behave the same.
    QTest::addColumn<bool>("byEmptyCity");
    QTest::newRow("clearLocation") << false;
    QTest::newRow("an empty city") << true;
}

void WeatherServiceTest::clearingTheLocationStopsItsRefresh()
{
    QFETCH(bool, byEmptyCity);

    WeatherService weather;
    QSignalSpy ready(&weather, &WeatherService::weatherReady);
    // One request under way (a quick tick could ask again before a busy
    // machine has delivered the first), then ticks due every 200 ms.
    weather.setRefreshInterval(60000);
    // The closing true holds the answer back until release(), which keeps the request open while
    // the location is cleared.
    m_server.setAnswer(forecastPath, HttpsFixtureServer::Answer{200, sunnyForecast, "application/json", {}, true});
    weather.setCoordinates(10, 20, "Old place");
    // Clearing before the request has reached the server would not test an answer under way.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(forecastPath).size(), 1, 15000);
    weather.setRefreshInterval(200);

    if (byEmptyCity)
        weather.setCity("  ");
    else
        weather.clearLocation();
    QVERIFY(!weather.isRefreshing());
    QVERIFY(!weather.coordinatesKnown());

    // The answer still under way for the old place shows nothing, and no
    // tick asks again.
    m_server.release();
    // Long enough for about five ticks of 200 ms, had the timer kept running.
    QTest::qWait(1000);
    QVERIFY(ready.isEmpty());
    QCOMPARE(m_server.requestsFor(forecastPath).size(), 1);
    // An explicit refresh without a location must send nothing either.
    weather.refresh();
    QTest::qWait(200);
    QCOMPARE(m_server.requestsFor(forecastPath).size(), 1);
}

void WeatherServiceTest::aNewCityDropsTheAnswerForTheOldOne()
{
    // Both searches get this same held answer, so the label cannot reveal a stale one. The counts
    // do: accepting the answer for Oslo as well would lead to a second forecast.
    m_server.setAnswer(searchPath,
                       HttpsFixtureServer::Answer{200,
                                                  R"({"results":[{"name":"Bergen","country_code":"NO",)"
                                                  R"("latitude":60.39,"longitude":5.32}]})",
                                                  "application/json", {}, true});
    WeatherService weather;
    QSignalSpy ready(&weather, &WeatherService::weatherReady);
    weather.setCity("Oslo");
    // The first search must be at the server before the city changes, or there would be no old
    // answer to drop.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(searchPath).size(), 1, 15000);
    weather.setCity("Bergen");
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(searchPath).size(), 2, 15000);

    m_server.release();
    QVERIFY(ready.wait(15000));
    // Gives a wrongly accepted second answer time to show up in the counts.
    QTest::qWait(300);
    // Only the answer for Bergen went on to a forecast.
    QCOMPARE(m_server.requestsFor(forecastPath).size(), 1);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().at(2).toString(), QStringLiteral("Bergen NO"));
    QCOMPARE(weather.city(), QStringLiteral("Bergen"));
}

// The class is declared in this source file, so its moc output has to be included here as well.
OV_TEST_MAIN(WeatherServiceTest)
#include "tst_weatherservice.moc"
