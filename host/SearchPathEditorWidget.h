#pragma once

#include "host/SearchPathListModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** Edits one of the host's folder lists: a list box with "+" (choose a folder and append it)
    and "-" (remove the marked row). Message thread.
*/
class SearchPathEditorWidget : public juce::Component,
                               public juce::Button::Listener
{
public:
    static constexpr const char* chooserTitle = "Select search path";

    /** paths belongs to the host and outlives the widget. onChange is called on the message
        thread after every add or remove that changed the list. */
    SearchPathEditorWidget (std::vector<std::string>& paths, std::function<void()> onChange);
    ~SearchPathEditorWidget() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** True while the folder chooser is open. */
    bool isChoosingFolder() const { return chooser != nullptr; }

    std::vector<std::string>& paths;
    std::function<void()> onChange;
    std::unique_ptr<SearchPathListModel> model;
    juce::ListBox listBox;
    juce::TextButton addButton { "+" };
    juce::TextButton removeButton { "-" };

private:
    void chooseFolderToAdd();
    void addChosenPath (const juce::FileChooser&);
    void removeMarkedRow();

    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchPathEditorWidget)
};
