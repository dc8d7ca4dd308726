// The main window and the Build command.
#include "ui/MainUnit.h"


#include "container/HeaderText.h"
#include "container/PieceNames.h"
#include "platform/Platform.h"
#include "rebuild/Messages.h"
#include "ui/CheckedBuild.h"
#include "ui/DisplayText.h"
#include "ui/LocateUnit.h"
#include "ui/WindowTexts.h"

std::string TempFolder() { return platform::TempFolderPath(); }

TMainForm::TMainForm(gui::Application& application, const StartupInfo& info)
    : app(application),
      checks(info.Checks),
      window(app.NewForm(gui::FormStyle::Main, MainCaption, ClientWidth, ClientHeight)) {
  // Created in tab order; the labels take no focus.
  DetailLbl = &window->AddLabel({4, 6, 293, 68}, "", {.WordWrap = true, .Literal = true});
  Label2 = &window->AddLabel({4, 78, 39, 13}, "Build &To");
  Edit = &window->AddEdit({4, 93, 293, 21});
  DelChk = &window->AddCheckBox({4, 118, 109, 17}, "&Delete After Build.");
  BuildBtn = &window->AddButton({306, 6, 75, 25}, BuildCaption, {.Default = true});
  AboutBtn = &window->AddButton({306, 38, 75, 25}, "&About");
  ExitBtn = &window->AddButton({306, 89, 75, 25}, "&Exit");
  ProgressBar = &window->AddProgressBar({0, 147, 384, 13});
  ProgressBar->SetRange(100);

  BuildBtn->OnClick = gui::Handler<&TMainForm::BuildBtnClick>(*this);
  AboutBtn->OnClick = gui::Handler<&TMainForm::AboutBtnClick>(*this);
  ExitBtn->OnClick = gui::Handler<&TMainForm::ExitBtnClick>(*this);
  window->OnFirstActivate = gui::Handler<&TMainForm::FormActivate>(*this);
  // Closing the main window from its frame ends the program like Exit.
  window->OnCloseRequest = ExitBtn->OnClick;
  window->OnEscape = gui::Handler<&TMainForm::FormEscape>(*this);
  // The description starts empty and no piece is in use yet: the controls
  // and the session are made that way.
  Session.SelfPath = info.SelfPath;
  Session.HeaderOffset = info.StubLength;
  // A stopped or failed rebuild leaves nothing under the output's name.
  Session.Options.KeepIncomplete = false;
}

TMainForm::~TMainForm() = default;

void TMainForm::FormActivate() {
  headerLoaded = LoadHeader(Session, *this);
  if (!headerLoaded) RequestEnd();  // error 10 has been shown
  ApplyHeader();
}

std::string TMainForm::TitleText() const { return NativeHeaderText(Session.Header.Title.View()); }

void TMainForm::ApplyHeader() {
  SelfBuildHeader& header = Session.Header;
  // Cut to the field's 50 bytes by Assign.
  if (header.Title.Empty()) header.Title.Assign(window->Caption());
  const std::string title = TitleText();
  app.SetTitle(title);
  window->SetCaption(title);
  DetailLbl->SetCaption(DisplayLines(NativeHeaderText(header.Info.View())));
  // The temporary folder is already this system's text, and the box holds
  // it whole: cut to the header field's 80 bytes it could name another folder.
  Edit->SetText(header.TargetDir.Empty() ? TempFolder() : NativeHeaderText(header.TargetDir.View()));
  DelChk->SetChecked(header.DeleteAfterBuild != 0);
  if (headerLoaded)
    app.NoteFile(gui::Application::FileNote::Rebuilds, NativeHeaderText(header.FileName.View()), header.TotalSize());
  // Not from a header that was cut off: the program is ending with error 10,
  // and a rebuild would first truncate any file of that name in the folder.
  if (header.AutoBuild != 0 && headerLoaded) BuildBtnClick();
}

// Straight to the box: About may be pressed while a rebuild runs, and its
// box is no report of the rebuild's.
void TMainForm::AboutBtnClick() { app.ShowInfo(DisplayLines(AboutText)); }

void TMainForm::ExitBtnClick() { app.RequestQuit(); }

// Escape closes the window when it is idle; during a rebuild it does
// nothing, since it would end the program once the rebuild is over.
void TMainForm::FormEscape() {
  if (!rebuildRunning) ExitBtnClick();
}

void TMainForm::BuildBtnClick() {
  if (BuildBtn->Caption() == BuildCaption) {
    if (!rebuildRunning) BuildBranch();
  } else {
    StopBranch();
  }
}

void TMainForm::BuildBranch() {
  rebuildRunning = true;
  SetBusyCursor(true);
  BuildBtn->SetCaption(StopCaption);
  // The clean-up runs however the guarded steps end.
  struct CleanUp {
    TMainForm& form;
    ~CleanUp() {
      form.SetBusyCursor(false);
      form.StopBranch();
      form.rebuildRunning = false;
      form.boxNote.clear();
    }
  } cleanUp{*this};

  if (!CheckTarget(*this)) return;
  // A name that is refused leaves the path empty: error 30 from the joiner.
  const OutputName name = NativeOutputFileName(Session.Header.FileName.View());
  const std::string folder = BuildToText();
  const std::string output = FormOutputPath(folder, name.Name);
  // A file the user has is replaced only on a Yes, which is not the default.
  // Without it, a file that appears under the name while the rebuild runs
  // is not replaced either: the move into place fails.
  // (Not a name the system resolves to another file: the rebuild refuses it.)
  Session.Options.ReplaceExisting = !output.empty() && platform::EntryAt(output) == platform::EntryKind::File &&
                                    !platform::NamesOtherFile(output);
  if (Session.Options.ReplaceExisting && !app.AskYesNo(texts::ReplaceQuestion(name.Name, folder), true)) {
    FocusBuildTo();
    return;
  }

  // From here every message that ends the rebuild says that nothing was
  // written under the name, until one says where the file is: nothing
  // incomplete is ever left under the name.
  boxNote = texts::NothingWritten(name.Name);

  // Every piece is looked for, and asked for, before anything is written;
  // a set that cannot be rebuilt is said before anything is written.
  const PieceSearch pieces = FindPieces(Session, *this);
  if (pieces.Outcome != PieceSearch::Complete) {
    ShowInfo(texts::SetProblem(pieces, Session.SelfPath));
    RequestEnd();
    return;
  }

  // A checksum file beside the self-build file is checked in the same pass
  // where the program carries the check.
  const std::unique_ptr<RebuildCheck> check = checks ? checks() : nullptr;
  if (check && !check->Prepare(Session, *this)) return;

  Session.StopRequested = false;
  Session.Options.Pieces = &pieces.Found;
  const bool joined = JoinPieces(Session, *this, output);
  Session.Options.Pieces = nullptr;
  // The button reads Build again as soon as the rebuild has ended; a press
  // while the box that tells how it ended is up cannot reach it.
  BuildBtn->SetCaption(BuildCaption);
  if (!joined && !Session.StopRequested && check && check->ShowRefusal(Session, *this)) {
    RequestEnd();
  } else if (!joined && !Session.StopRequested) {
    if (onTaskbar) EndTaskbarProgress(gui::TaskbarState::Error);
    RequestEnd();  // the joiner has shown its error
  } else if (!Session.StopRequested) {
    EndTaskbarProgress(gui::TaskbarState::NoProgress);
    app.NoteFile(gui::Application::FileNote::Rebuilt, output, Session.Header.TotalSize());
    // The box that says the file is whole names where it is, and what was
    // deleted: the pieces go before it is shown, as the box holds the
    // window (and Delete After Build) until it is closed anyway.
    const bool deleting = DelChk->Checked() && (!check || check->PiecesMayGo());
    if (deleting) DeletePieces(Session);
    boxNote = texts::Cat({"\n", output, deleting ? texts::Deleted(Session.UsedPieces) : std::string()});
    if (check)
      check->ShowRestored(*this);
    else
      ShowInfo(messages::FileRestored);
  } else {
    EndTaskbarProgress(gui::TaskbarState::Paused);
    ShowInfo(messages::Terminated);
  }
}

void TMainForm::StopBranch() {
  Session.StopRequested = true;
  BuildBtn->SetCaption(BuildCaption);
  ProgressBar->SetPosition(0);
  window->SetCaption(TitleText());
}

void TMainForm::SetProgressRange(std::int32_t max) {
  ProgressBar->SetRange(max);
  onTaskbar = rebuildRunning;
  taskbarPosition = ProgressBar->Position();
  if (onTaskbar) app.SetTaskbarProgress(gui::TaskbarState::Normal, taskbarPosition, max);
}

void TMainForm::SetProgressPosition(std::int32_t position) {
  ProgressBar->SetPosition(position);
  if (!onTaskbar) return;
  taskbarPosition = position;
  app.SetTaskbarProgress(gui::TaskbarState::Normal, position, ProgressBar->Max());
}

void TMainForm::EndTaskbarProgress(gui::TaskbarState state) {
  onTaskbar = false;
  app.SetTaskbarProgress(state, taskbarPosition, ProgressBar->Max());
}

void TMainForm::SetBusyCursor(bool busy) { app.SetBusyCursor(busy); }
void TMainForm::ProcessPendingEvents() { app.ProcessPendingEvents(); }
void TMainForm::ShowInfo(std::string_view text) {
  if (onTaskbar) EndTaskbarProgress(gui::TaskbarState::Error);
  app.ShowInfo(texts::Cat({DisplayLines(text), boxNote}));
}
bool TMainForm::AskYesNo(std::string_view question) { return app.AskYesNo(DisplayLines(question)); }

// Asked for until the answer names a file, or the dialog is cancelled.
std::string TMainForm::LocatePiece(const std::string& expectedPath) {
  if (!locateForm) return {};
  const std::string name = platform::FileNameOf(expectedPath);
  std::string answer = expectedPath;
  for (bool again = false; !(answer = locateForm->Ask(answer, texts::WhereIsPiece(name, again))).empty(); again = true)
    if (platform::FileExists(answer)) break;
  return answer;
}

void TMainForm::RequestEnd() {
  endedByFailure = true;
  app.RequestQuit();
}
// As one full path, so that the folder checked and created is the one written
// to: on Windows a drive letter alone is that drive's current folder, and
// would otherwise become its root once a separator and the name are added.
// "~" is the home folder, as in the terminal.
std::string TMainForm::BuildToText() { return platform::FullPath(platform::HomeExpanded(Edit->Text())); }
void TMainForm::FocusBuildTo() { Edit->Focus(); }
