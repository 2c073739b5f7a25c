#pragma once

#include "GeneratorForm.h"
#include "Track.h"

#include <QDialog>
#include <QList>

struct GeneratorSettings;
class PlaylistGenerationJob;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QWidget;

// The playlist generator window: a rotation of music libraries, the length
// to fill and the generator's rules, and a button that generates. A
// successful run hands its tracks over in playlistGenerated and closes the
// window as accepted; a run that ends with a message leaves every entry as
// it was, so the operator can correct it and generate again.
//
// The rule a reader must know: the run is a PlaylistGenerationJob on worker
// threads, so the station and this window stay responsive while it lasts;
// the window shows its progress with a button that cancels it, and closing
// the window cancels it too. The rules are stored only by a run, never on
// closing. Every control carries its member's name as its object name.
class PlaylistGeneratorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PlaylistGeneratorDialog(QWidget* parent = nullptr);
    ~PlaylistGeneratorDialog() override;

    // A spin box of 0 to 1440 minutes that shows "off" for 0.
    static QSpinBox* makeMinutesSpin(int value);

    // What the controls hold, as a generation run reads them.
    GeneratorForm form() const;

signals:
    void playlistGenerated(const QList<Track>& tracks);

private slots:
    void addToRotation();
    void removeFromRotation();
    void moveRotationUp();
    void moveRotationDown();
    void generate();
    void updateEstimate();

private:
    QLayout* buildLibraryGrid();
    QWidget* buildOptionsBox();
    QWidget* buildSeparationBox(const GeneratorSettings& stored);
    QWidget* buildFiltersBox(const GeneratorSettings& stored);
    QLayout* buildButtonRow();
    void fillRotation();
    void connectJob();
    void setRunning(bool running);
    void onGenerated(const QList<Track>& tracks);
    void onFailed(const QString& message);

    PlaylistGenerationJob* job = nullptr;
    QListWidget* librariesList = nullptr;
    QListWidget* rotationList = nullptr;
    QSpinBox* hoursSpin = nullptr;
    QSpinBox* minutesSpin = nullptr;
    QCheckBox* artistRepeatCheck = nullptr;
    QSpinBox* artistRepeatSpin = nullptr;
    QSpinBox* noRepeatArtistSpin = nullptr;
    QSpinBox* noRepeatTitleSpin = nullptr;
    QSpinBox* noRepeatAlbumSpin = nullptr;
    QCheckBox* useRatingsCheck = nullptr;
    QSpinBox* minRatingSpin = nullptr;
    QLineEdit* includeTagsEdit = nullptr;
    QLineEdit* excludeTagsEdit = nullptr;
    QLineEdit* genresEdit = nullptr;
    QSpinBox* minYearSpin = nullptr;
    QSpinBox* maxYearSpin = nullptr;
    QPlainTextEdit* cannotFollowEdit = nullptr;
    QLabel* estimateLabel = nullptr;
    QPushButton* generateButton = nullptr;
    QPushButton* closeButton = nullptr;
    // Shown while a run lasts.
    QProgressBar* progressBar = nullptr;
    QPushButton* cancelButton = nullptr;
    // The controls a run reads, held still while it lasts.
    QList<QWidget*> formAreas;
};
