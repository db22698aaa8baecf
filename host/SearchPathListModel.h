#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

/** Shows one folder list in a list box and remembers the row the user marked last, so that the
    "-" button knows what to remove. Message thread.
*/
class SearchPathListModel : public juce::Component,
                            public juce::ListBoxModel
{
public:
    static constexpr juce::uint32 selectedRowColour = 0xff0000cd;
    static constexpr juce::uint32 textColour = 0xffd3d3d3;

    /** paths belongs to the host and outlives the model. */
    explicit SearchPathListModel (std::vector<std::string>& paths);
    ~SearchPathListModel() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    std::vector<std::string>& paths;

    /** The row marked last, or -1 when none is marked. */
    int lastSelectedRow = -1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchPathListModel)
};
