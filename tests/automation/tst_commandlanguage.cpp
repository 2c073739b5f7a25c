#include "Commands.h"
#include "ParsedCommand.h"
#include "TestMain.h"

class CommandLanguageTest : public QObject
{
    Q_OBJECT

private slots:
    void commandTable();
    void splitting_data();
    void splitting();
    void parsing_data();
    void parsing();
    void argumentReaders();
    void maskedLine_data();
    void maskedLine();
    void intArg_data();
    void intArg();
    void volumeArgs_data();
    void volumeArgs();
    void streamArchiveArgs_data();
    void streamArchiveArgs();
    void isCommand_data();
    void isCommand();
};

void CommandLanguageTest::commandTable()
{
    const QMap<QString, QString>& table = Commands::table();
    QCOMPARE(table.size(), 32);
    const QStringList names{"autointro", "clear", "clearplaylist", "connect", "disablevo", "disconnect",
                            "enablevo", "fadeout", "getrandomplaylist", "linein", "load", "makelibrary",
                            "mic", "next", "pause", "play", "poweroff", "previous",
                            "reboot", "relaystart", "relaystop", "renderplaylist", "resetplayedstate", "run",
                            "scheduler", "setcasttitle", "shuffle", "silencedetector", "stop", "streamarchive",
                            "volume", "weather"};
    QCOMPARE(table.keys(), names);
    QCOMPARE(table.value("autointro"), QStringLiteral("autointro enable | disable [rule, rule...]"));
    QCOMPARE(table.value("makelibrary"),
             QStringLiteral("makelibrary [FOLDER] - rebuild the music library (scan FOLDER, or refresh existing)"));
    QCOMPARE(table.value("resetplayedstate"), QStringLiteral("Reset the 'played track' status of the playlist rows"));
    QCOMPARE(table.value("streamarchive"),
             QStringLiteral("streamarchive on | off | [SECONDS] FILENAME - control recording"));
    QCOMPARE(table.value("weather"), QStringLiteral("Update the weather for a city, e.g. weather Sydney, AU"));
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QVERIFY2(!it.value().isEmpty() && !it.value().contains('\n'), qPrintable(it.key()));
        QCOMPARE(it.key(), it.key().toLower());
    }
    // Built once: every call gives the same table.
    QCOMPARE(&Commands::table(), &table);
}

void CommandLanguageTest::splitting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("blanks only") << "   \t " << QStringList();
    QTest::newRow("runs of blanks") << "  play   3 " << QStringList({"play", "3"});
    QTest::newRow("tabs and line breaks") << "volume\t80\r\n2000" << QStringList({"volume", "80", "2000"});
    QTest::newRow("no-break and Unicode spaces") << QString::fromUtf8("a\u00a0b\u2003c\u0085d")
                                                 << QStringList({"a", "b", "c", "d"});
    QTest::newRow("quoted title keeps inner blanks") << R"(setcasttitle "Morning  Show")"
                                                     << QStringList({"setcasttitle", "Morning  Show"});
    QTest::newRow("quotes around word and number") << R"("play" "3")" << QStringList({"play", "3"});
    QTest::newRow("Windows path in quotes") << R"(run "C:\Program Files\Tool\tool.exe" /q)"
                                            << QStringList({"run", R"(C:\Program Files\Tool\tool.exe)", "/q"});
    QTest::newRow("backslash is ordinary") << R"(load a\"b c")" << QStringList({"load", R"(a\b c)"});
    QTest::newRow("unclosed quote runs to the end") << R"(load "my list.m3u  x)"
                                                    << QStringList({"load", "my list.m3u  x"});
    QTest::newRow("just two quotes") << R"("")" << QStringList();
    QTest::newRow("empty quotes between words") << R"(a "" b)" << QStringList({"a", "b"});
    QTest::newRow("quotes join parts of a word") << R"(a"b c"d)" << QStringList({"ab cd"});
    QTest::newRow("quoted tab kept") << "\"a\tb\"" << QStringList({"a\tb"});
}

void CommandLanguageTest::splitting()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QCOMPARE(splitCommandLine(text), words);
}

void CommandLanguageTest::parsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("known");

    QTest::newRow("empty") << "" << "" << QStringList() << "" << false;
    QTest::newRow("blanks") << "   " << "" << QStringList() << "" << false;
    QTest::newRow("upper case, padded") << "  PLAY  3 " << "play" << QStringList({"3"}) << "PLAY  3" << true;
    QTest::newRow("quoted command and number") << R"("Play" "3")" << "play" << QStringList({"3"}) << R"("Play" "3")"
                                                << true;
    QTest::newRow("title with two blanks") << R"(setcasttitle "Live  from the Hall")" << "setcasttitle"
                                           << QStringList({"Live  from the Hall"})
                                           << R"(setcasttitle "Live  from the Hall")" << true;
    QTest::newRow("unknown command") << "jump 3" << "jump" << QStringList({"3"}) << "jump 3" << false;
    QTest::newRow("prefix of a command") << "pla 3" << "pla" << QStringList({"3"}) << "pla 3" << false;
    QTest::newRow("only quotes") << R"("")" << "" << QStringList() << R"("")" << false;
    QTest::newRow("scheduler off with time") << "scheduler off 600" << "scheduler" << QStringList({"off", "600"})
                                             << "scheduler off 600" << true;
}

void CommandLanguageTest::parsing()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    QFETCH(bool, known);

    const ParsedCommand command = ParsedCommand::parse(text);
    QCOMPARE(command.name, name);
    QCOMPARE(command.args, args);
    QCOMPARE(command.line, line);
    QCOMPARE(command.known, known);
}

void CommandLanguageTest::argumentReaders()
{
    const ParsedCommand empty;
    QVERIFY(empty.name.isEmpty() && empty.args.isEmpty() && empty.line.isEmpty() && !empty.known);

    const ParsedCommand command = ParsedCommand::parse("shuffle ON now");
    QCOMPARE(command.arg(0), QStringLiteral("ON"));
    QCOMPARE(command.arg(1), QStringLiteral("now"));
    QCOMPARE(command.arg(2), QString());
    QCOMPARE(command.arg(-1), QString());
    QVERIFY(command.hasArg("on"));
    QVERIFY(command.hasArg("NOW"));
    QVERIFY(!command.hasArg("shuffle"));
    QVERIFY(!command.hasArg("o"));
}

void CommandLanguageTest::maskedLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("relay with a password") << "  relaystart http://dj:s3cret@radio.example:8000/live "
                                           << "relaystart http://dj:****@radio.example:8000/live";
    QTest::newRow("quoted address") << R"(relaystart "HTTPS://dj:s3cret@radio.example/a b")"
                                    << R"(relaystart "HTTPS://dj:****@radio.example/a b")";
    QTest::newRow("no password") << "relaystart http://dj@radio.example/live" << "relaystart http://dj@radio.example/live";
    QTest::newRow("plain command") << "volume 50 2000" << "volume 50 2000";
}

void CommandLanguageTest::maskedLine()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ParsedCommand::parse(text).maskedLine(), shown);
}

void CommandLanguageTest::intArg_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("number") << "fadeout 3000" << 3000;
    QTest::newRow("negative") << "fadeout -10" << -10;
    QTest::newRow("missing") << "fadeout" << 2000;
    QTest::newRow("fraction") << "fadeout 1.5" << 2000;
    QTest::newRow("trailing letters") << "fadeout 3000x" << 2000;
    QTest::newRow("beyond 32 bits") << "fadeout 99999999999" << 2000;
    QTest::newRow("largest 32-bit") << "fadeout 2147483647" << 2147483647;
    QTest::newRow("hexadecimal") << "fadeout 0x10" << 2000;
    QTest::newRow("quoted number") << R"(fadeout "500")" << 500;
}

void CommandLanguageTest::intArg()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(ParsedCommand::parse(text).intArg(0, 2000), value);
}

void CommandLanguageTest::volumeArgs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("fadeMs");

    QTest::newRow("no arguments") << "volume" << 100 << 0;
    QTest::newRow("level and fade") << "volume 80 2000" << 80 << 2000;
    QTest::newRow("too loud, negative fade") << "volume 150 -5" << 100 << 0;
    QTest::newRow("negative level") << "volume -3" << 0 << 0;
    QTest::newRow("word for level") << "volume loud 2000" << 100 << 2000;
    QTest::newRow("level beyond 32 bits") << "volume 99999999999" << 100 << 0;
    QTest::newRow("zero") << "volume 0" << 0 << 0;
}

void CommandLanguageTest::volumeArgs()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QFETCH(int, fadeMs);

    const VolumeArgs volume = ParsedCommand::parse(text).volumeArgs();
    QCOMPARE(volume.level, level);
    QCOMPARE(volume.fadeMs, fadeMs);
}

void CommandLanguageTest::streamArchiveArgs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("file");

    QTest::newRow("no arguments") << "streamarchive" << int(StreamArchiveRequest::Start) << 0 << "";
    QTest::newRow("OFF") << "streamarchive OFF" << int(StreamArchiveRequest::Stop) << 0 << "";
    QTest::newRow("On") << "streamarchive On" << int(StreamArchiveRequest::Start) << 0 << "";
    QTest::newRow("a number alone is a file") << "streamarchive 60" << int(StreamArchiveRequest::StartToFile) << 0
                                              << "60";
    QTest::newRow("seconds and a file with blanks") << "streamarchive 60 morning show.mp3"
                                                    << int(StreamArchiveRequest::StartToFile) << 60
                                                    << "morning show.mp3";
    QTest::newRow("negative seconds") << "streamarchive -5 a.mp3" << int(StreamArchiveRequest::StartToFile) << -5
                                      << "a.mp3";
    QTest::newRow("file only") << "streamarchive show.mp3" << int(StreamArchiveRequest::StartToFile) << 0
                               << "show.mp3";
    QTest::newRow("quoted file") << R"(streamarchive 30 "late  night.mp3")" << int(StreamArchiveRequest::StartToFile)
                                 << 30 << "late  night.mp3";
    QTest::newRow("seconds beyond 32 bits") << "streamarchive 99999999999 a.mp3"
                                            << int(StreamArchiveRequest::StartToFile) << 0 << "99999999999 a.mp3";
    QTest::newRow("off with more words") << "streamarchive off now" << int(StreamArchiveRequest::Stop) << 0 << "";
}

void CommandLanguageTest::streamArchiveArgs()
{
    QFETCH(QString, text);
    QFETCH(int, mode);
    QFETCH(int, seconds);
    QFETCH(QString, file);

    const StreamArchiveRequest request = ParsedCommand::parse(text).streamArchiveArgs();
    QCOMPARE(request.mode, mode);
    QCOMPARE(request.seconds, seconds);
    QCOMPARE(request.file, file);
}

void CommandLanguageTest::isCommand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("command");

    QTest::addColumn<bool>("system");  // starts a program, restarts or shuts down the computer

    QTest::newRow("Run with a program") << "Run notepad.exe" << true << true;
    QTest::newRow("padded") << "  next  " << true << false;
    QTest::newRow("quoted command word") << R"("stop")" << true << false;
    QTest::newRow("Windows path") << R"(C:\Music\News intro.mp3)" << false << false;
    QTest::newRow("Unix path") << "/music/stop.mp3" << false << false;
    QTest::newRow("stream URL") << "http://radio.example.org:8000/live" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("blanks") << "   " << false << false;
    QTest::newRow("live input target") << "mic:30" << false << false;
    QTest::newRow("command with a colon") << "mic on 30" << true << false;
    QTest::newRow("reboot, padded") << "  REBOOT " << true << true;
    QTest::newRow("poweroff") << "poweroff" << true << true;
    QTest::newRow("quoted run") << R"("run" "/opt/my tool/go")" << true << true;
    QTest::newRow("a file named run") << "/music/run.mp3" << false << false;
    QTest::newRow("a longer word") << "runner" << false << false;
}

void CommandLanguageTest::isCommand()
{
    QFETCH(QString, text);
    QFETCH(bool, command);
    QFETCH(bool, system);
    QCOMPARE(Commands::isCommand(text), command);
    QCOMPARE(Commands::isSystemCommand(text), system);
}

OV_TEST_MAIN(CommandLanguageTest)
#include "tst_commandlanguage.moc"
