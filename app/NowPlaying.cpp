/*
 * Drives the now-playing strip. `play` reports through the watcher calls Started, Playing and
 * Ended, which bind FPlayer, fill the labels and start or stop a 200 ms timer whose Refresh polls
 * tags, length and position. Buttons, the progress bar, the space shortcut, the volume slider and
 * outside callers all go through Pause, Resume, Next, SeekTo and SetVolume, which act on FPlayer
 * and then emit StatusChanged, TrackChanged, Seeked or VolumeChanged. The volume is read from the
 * settings at construction, applied to each player that starts and written back on each change.
 */
#include "NowPlaying.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "QtHostUI.h"

namespace {

// How often the strip reads the position (and tags that arrive late) while a file plays.
constexpr int kRefreshMs = 200;
// Holds the volume as a double from 0 to 1; the constructor reads it and SetVolume writes it.
const QString kVolumeKey = QStringLiteral("player/volume");

// Each call builds a fresh QSettings with the same organisation and application names, so reads
// and writes reach one store.
QSettings Settings() { return QSettings(QStringLiteral("Melodrift"), QStringLiteral("Melodrift")); }

// Converts the UTF-8 text that FormatPlayTime returns.
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

TNowPlaying::TNowPlaying(QWidget* parent, QWidget* typist) : QWidget(parent), FTypist(typist) {
  TitleLabel = new QLabel(this);
  TitleLabel->setTextFormat(Qt::PlainText);
  QFont bold = TitleLabel->font();
  bold.setBold(true);
  TitleLabel->setFont(bold);
  TimeLabel = new QLabel(this);
  PauseButton = new QPushButton(this);
  PauseButton->setToolTip(QStringLiteral("Espace"));
  NextButton = new QPushButton(QStringLiteral("Suivant"), this);
  Progress = new QSlider(Qt::Horizontal, this);
  VolumeSlider = new QSlider(Qt::Horizontal, this);
  VolumeSlider->setRange(0, 100);
  VolumeSlider->setToolTip(QStringLiteral("Volume"));
  VolumeSlider->setMaximumWidth(100);

  auto* top = new QHBoxLayout;
  top->addWidget(TitleLabel, 1);
  top->addWidget(TimeLabel);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(PauseButton);
  bottom->addWidget(NextButton);
  bottom->addWidget(Progress, 1);
  bottom->addWidget(new QLabel(QStringLiteral("Volume"), this));
  bottom->addWidget(VolumeSlider);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  rows->addLayout(top);
  rows->addLayout(bottom);

  connect(PauseButton, &QPushButton::clicked, this, &TNowPlaying::PauseResume);
  connect(NextButton, &QPushButton::clicked, this, &TNowPlaying::Next);
  // Dragging shows the time it would go to; letting go or clicking beside the handle seeks.
  connect(Progress, &QSlider::sliderMoved, this, [this](int ms) { ShowTime(ms); });
  // When the handle is dragged, sliderMoved only previews the time, and the seek happens once, on
  // release.
  connect(Progress, &QSlider::sliderReleased, this, [this] { SeekTo(Progress->value()); });
  // Page steps, clicks beside the handle and key steps arrive here; SliderMove is left out because
  // a drag seeks on release. When this signal fires, sliderPosition already holds the target but
  // value does not yet.
  connect(Progress, &QSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove) SeekTo(Progress->sliderPosition());
  });
  // Percent becomes a fraction, e.g. 37 gives 0.37; SetVolume rounds it back to 37, so the slider
  // is not set again.
  connect(VolumeSlider, &QSlider::valueChanged, this, [this](int percent) { SetVolume(percent / 100.0); });

  // Hangs on the top-level window so space works anywhere in it; the window owns it, hence the
  // QPointer and the delete in the destructor.
  FSpace = new QShortcut(QKeySequence(Qt::Key_Space), parent ? parent->window() : this);
  FSpace->setContext(Qt::WindowShortcut);
  connect(FSpace, &QShortcut::activated, this, &TNowPlaying::PauseResume);
  // Every focus move decides again whether space belongs to the typist or to PauseResume.
  connect(qApp, &QApplication::focusChanged, this, &TNowPlaying::UpdateSpaceKey);

  FTimer = new QTimer(this);
  FTimer->setInterval(kRefreshMs);
  connect(FTimer, &QTimer::timeout, this, &TNowPlaying::Refresh);

  bool read = false;
  const double kept = Settings().value(kVolumeKey).toDouble(&read);
  // A missing key or a value that is not a number leaves `read` false and gives 1.0; NaN and
  // infinities are refused too; a stored 1.4 becomes 1.0.
  FVolume = read && std::isfinite(kept) ? std::clamp(kept, 0.0, 1.0) : 1.0;
  // Fires valueChanged into SetVolume; for a whole percent such as 0.5 that call sees the same
  // volume and returns early.
  VolumeSlider->setValue(static_cast<int>(std::lround(FVolume * 100)));
  if (TMediaPlayer* player = GetMediaPlayer()) player->SetVolume(FVolume);

  ShowIdle();
  // From here on `play` calls Started, Playing and Ended on this strip.
  AddPlaybackWatcher(this);
}

TNowPlaying::~TNowPlaying() {
  // Unregisters first, so `play` cannot reach a strip that is being torn down.
  RemovePlaybackWatcher(this);
  // The widget's own teardown moves the focus; this object must not hear of it any more.
  disconnect(qApp, nullptr, this, nullptr);
  delete FSpace;  // it lives on the window, which may outlive the strip
}

void TNowPlaying::UpdateSpaceKey() {
  // FSpace is null once the window that owned it has deleted it.
  if (!FSpace) return;
  const QWidget* focus = QApplication::focusWidget();
  // Typing when the focus is the typist itself or any widget inside it; with no typist, space
  // always goes to the strip while a file is bound.
  const bool typing = FTypist && focus && (focus == FTypist || FTypist->isAncestorOf(focus));
  FSpace->setEnabled(Active() && !typing);
}

qint64 TNowPlaying::PositionMs() const { return FPlayer ? FPlayer->PositionMs() : -1; }

// Resets all per-file state; the title is the file name until Refresh finds a title tag. Refresh
// runs at once, so the labels are filled before the first 200 ms tick.
void TNowPlaying::Started(TMediaPlayer& player, const std::u16string& file) {
  FPlayer = &player;
  FPaused = false;
  FFile = QString::fromStdU16String(file);
  FTitle = QFileInfo(FFile).fileName();
  FArtist.clear();
  FDurationMs = -1;
  player.SetVolume(FVolume);
  PauseButton->setText(QStringLiteral("Pause"));
  PauseButton->setEnabled(true);
  NextButton->setEnabled(true);
  Progress->setEnabled(false);  // until the length is known: there is nowhere to go before
  Progress->setRange(0, 0);
  Progress->setValue(0);
  FTimer->start();
  UpdateSpaceKey();
  Refresh();
  emit TrackChanged();
  emit StatusChanged();
}

void TNowPlaying::Playing(TMediaPlayer&) { Refresh(); }

// With FPlayer null, every action below returns without doing anything until the next Started.
void TNowPlaying::Ended(TMediaPlayer&) {
  FPlayer = nullptr;
  FPaused = false;
  FTimer->stop();
  FTitle.clear();
  FArtist.clear();
  FFile.clear();
  FDurationMs = -1;
  ShowIdle();
  UpdateSpaceKey();
  emit TrackChanged();
  emit StatusChanged();
}

void TNowPlaying::ShowIdle() {
  TitleLabel->setText(QStringLiteral("Aucune lecture"));
  TimeLabel->clear();
  PauseButton->setText(QStringLiteral("Pause"));
  PauseButton->setEnabled(false);
  NextButton->setEnabled(false);
  Progress->setEnabled(false);
  Progress->setRange(0, 0);
}

void TNowPlaying::Refresh() {
  if (!FPlayer) return;
  const TTrackTags tags = FPlayer->Tags();
  const QString title = tags.title.empty() ? QFileInfo(FFile).fileName() : QString::fromStdU16String(tags.title);
  const QString artist = QString::fromStdU16String(tags.artist);
  const qint64 length = FPlayer->DurationMs();
  // Tags can arrive after the file starts: a title tag read on a later tick differs from the file
  // name, so TrackChanged fires then.
  const bool changed = title != FTitle || artist != FArtist || length != FDurationMs;
  FTitle = title;
  FArtist = artist;
  FDurationMs = length;
  TitleLabel->setText(FArtist.isEmpty() ? FTitle : FTitle + QStringLiteral(" – ") + FArtist);
  // QSlider counts in int, so lengths above INT_MAX ms are capped; the range is set again only
  // when the length differs.
  if (length >= 0 && Progress->maximum() != length)
    Progress->setRange(0, static_cast<int>(std::min<qint64>(length, std::numeric_limits<int>::max())));
  Progress->setEnabled(length >= 0);
  const qint64 at = FPlayer->PositionMs();
  // While the handle is held, the bar and the time label keep the preview that sliderMoved shows.
  if (!Progress->isSliderDown()) {
    // A position of -1 leaves the bar where it is; a position past the bar's end is held at its
    // maximum.
    if (at >= 0) Progress->setValue(static_cast<int>(std::min<qint64>(at, Progress->maximum())));
    ShowTime(at);
  }
  if (changed) emit TrackChanged();
}

void TNowPlaying::ShowTime(qint64 positionMs) {
  TimeLabel->setText(Q(FormatPlayTime(positionMs)) + QStringLiteral(" / ") + Q(FormatPlayTime(FDurationMs)));
}

void TNowPlaying::Pause() {
  // Reads Paused() back instead of assuming the request worked; if the player stays unpaused, the
  // button and signals are left alone.
  if (!FPlayer || FPaused) return;
  FPlayer->SetPaused(true);
  FPaused = FPlayer->Paused();
  if (!FPaused) return;
  PauseButton->setText(QStringLiteral("Reprendre"));
  emit StatusChanged();
}

void TNowPlaying::Resume() {
  if (!FPlayer || !FPaused) return;
  FPlayer->SetPaused(false);
  FPaused = FPlayer->Paused();
  if (FPaused) return;
  PauseButton->setText(QStringLiteral("Pause"));
  emit StatusChanged();
}

void TNowPlaying::PauseResume() {
  if (FPaused)
    Resume();
  else
    Pause();
}

void TNowPlaying::Next() {
  if (!FPlayer) return;
  FPlayer->Skip();
  // `play` waits between polls inside the window's Sleep: end the wait so it returns now.
  TQtHostUI::WakeUp();
}

// With a length of 180000 ms, 200000 becomes 180000 and -5 becomes 0; with an unknown length only
// the lower bound applies.
void TNowPlaying::SeekTo(qint64 ms) {
  if (!FPlayer) return;
  if (FDurationMs >= 0) ms = std::min(ms, FDurationMs);
  ms = std::max<qint64>(ms, 0);
  FPlayer->Seek(ms);
  Progress->setValue(static_cast<int>(std::min<qint64>(ms, Progress->maximum())));
  ShowTime(ms);
  emit Seeked(ms);
}

void TNowPlaying::SetVolume(double volume) {
  // NaN or an infinity keeps the current volume; 1.7 becomes 1.0.
  volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : FVolume;
  const int percent = static_cast<int>(std::lround(volume * 100));
  if (VolumeSlider->value() != percent) {
    // The blocker stops valueChanged from calling back into SetVolume while the slider follows an
    // outside change.
    const QSignalBlocker quiet(VolumeSlider);
    VolumeSlider->setValue(percent);
  }
  // Returning here on an unchanged volume avoids a settings write and a VolumeChanged.
  if (volume == FVolume) return;
  FVolume = volume;
  if (FPlayer) FPlayer->SetVolume(volume);
  // The player GetMediaPlayer returns also gets the volume when it is not the bound one.
  if (TMediaPlayer* player = GetMediaPlayer(); player && player != FPlayer) player->SetVolume(volume);
  Settings().setValue(kVolumeKey, volume);
  emit VolumeChanged();
}
