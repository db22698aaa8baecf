/*
 * Shows a list of folder paths owned elsewhere in a list box. "+" opens an asynchronous folder
 * chooser, and "-" removes the row the model last recorded. Each edit changes the vector in place,
 * refreshes the list box, then calls onChange. An edit that leaves the vector unchanged calls
 * nothing: a cancelled chooser, a duplicate folder or no marked row.
 */
#include "host/SearchPathEditorWidget.h"

#include <algorithm>

SearchPathEditorWidget::SearchPathEditorWidget (std::vector<std::string>& pathsToEdit, std::function<void()> changed)
    : paths (pathsToEdit),
      onChange (std::move (changed)),
      model (std::make_unique<SearchPathListModel> (pathsToEdit))
{
    listBox.setModel (model.get());
    addAndMakeVisible (listBox);

    addButton.addListener (this);
    removeButton.addListener (this);
    addAndMakeVisible (addButton);
    addAndMakeVisible (removeButton);
}

SearchPathEditorWidget::~SearchPathEditorWidget()
{
    listBox.setModel (nullptr);
    addButton.removeListener (this);
    removeButton.removeListener (this);

    // An open chooser goes first: destroying it ends its dialog without calling us back.
    chooser.reset();
}

void SearchPathEditorWidget::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    // At a height of 150 and a width of 560, the list takes y 10 to 110, and both 25-pixel buttons
    // sit at y 115, "+" at x 495 and "-" at x 525.
    listBox.setBounds (10, 10, width - 20, height - 50);
    addButton.setBounds (width - 65, height - 35, 25, 25);
    removeButton.setBounds (width - 35, height - 35, 25, 25);
}

void SearchPathEditorWidget::buttonClicked (juce::Button* button)
{
    if (button == &addButton)
        chooseFolderToAdd();
    else if (button == &removeButton)
        removeMarkedRow();
}

void SearchPathEditorWidget::chooseFolderToAdd()
{
    // One chooser at a time: a second click while it is open is ignored.
    if (chooser != nullptr)
        return;

    // Kept as a member because launchAsync returns at once; the chooser must stay alive until its
    // callback runs.
    chooser = std::make_unique<juce::FileChooser> (chooserTitle, juce::File(), juce::String(), true);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& finished) { addChosenPath (finished); });
}

void SearchPathEditorWidget::addChosenPath (const juce::FileChooser& finished)
{
    const auto chosen = finished.getResult();

    // The chooser is done with whatever comes next; the next "+" may open a new one.
    chooser.reset();

    // A cancelled dialog yields an empty File, which adds nothing.
    if (chosen == juce::File())
        return;

    const auto path = chosen.getFullPathName().toStdString();

    // The comparison is an exact string match, so the same folder written differently is added
    // twice.
    if (std::find (paths.begin(), paths.end(), path) != paths.end())
        return;

    paths.push_back (path);
    listBox.updateContent();

    if (onChange)
        onChange();
}

void SearchPathEditorWidget::removeMarkedRow()
{
    // Cleared before the check, so a second "-" removes nothing until a row is marked again.
    const auto row = model->lastSelectedRow;
    model->lastSelectedRow = -1;
    listBox.deselectAllRows();

    // With three paths, a row of -1 or 3 returns here.
    if (! juce::isPositiveAndBelow (row, (int) paths.size()))
        return;

    paths.erase (paths.begin() + row);
    listBox.updateContent();

    if (onChange)
        onChange();
}
