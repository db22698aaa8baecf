/*
 * Paints each entry of a referenced path vector as a list-box row and records the last row the
 * list box reports as selected. The widget reads that row and clears it on "-".
 */
#include "host/SearchPathListModel.h"

SearchPathListModel::SearchPathListModel (std::vector<std::string>& pathsToShow)
    : paths (pathsToShow)
{
}

SearchPathListModel::~SearchPathListModel() = default;

int SearchPathListModel::getNumRows()
{
    return (int) paths.size();
}

void SearchPathListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // A row outside 0 to size-1 paints nothing instead of indexing past the vector.
    if (! juce::isPositiveAndBelow (row, (int) paths.size()))
        return;

    if (rowIsSelected)
        g.fillAll (juce::Colour (selectedRowColour));

    const auto& path = paths[(size_t) row];
    g.setColour (juce::Colour (textColour));
    // The path's bytes came from toStdString, so they are decoded as UTF-8 with their exact
    // length.
    g.drawText (juce::String::fromUTF8 (path.data(), (int) path.size()),
                4, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void SearchPathListModel::selectedRowsChanged (int lastRowSelected)
{
    lastSelectedRow = lastRowSelected;
}
