/*
 * Lets the player choose one item per equipment slot, previews the choice and sends the set to the
 * game logic. Each choice is held in accepted_comboboxes_ as a code, first read from the
 * "player.equipment" parameter. Highlighting a list entry changes only preview and description,
 * confirming it changes the code, and accept sends what the boxes show and stores the codes.
 * Construction looks up the widgets, fills the boxes and only then subscribes, so filling them
 * triggers none of the handlers.
 */
#include "screens/GUITankEquipment.h"

#include <CEGUI/CEGUI.h>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "screens/EquipmentListboxItem.h"
#include "modes/GameLogicClientCommon.h"
#include "gui/Gui.h"
#include "screens/ScoreElement.h"
#include "scene/UserData.h"
#include "rules/PlayerScore.h"

namespace
{
// The description is held as a parameter name and resolved when the boxes are filled.
struct Choice
{
    const char* text;
    const char* description_key;
};

// Rows are slots, and the place within a row is the item's id. That id is sent to the game logic
// and is part of the stored codes, so reordering a row would change what existing settings mean.
const Choice CHOICES[NUM_EQUIPMENT_SLOTS][NUM_EQUIPMENT_CHOICES] = {
    {{"Splash Cannon", "splash_cannon.description"},
     {"Armor Piercing", "armor_piercing_cannon.description"},
     {"Heavy Impact", "heavy_impact_cannon.description"}},
    {{"Machine Gun", "mg.description"},
     {"Flamethrower", "flamethrower.description"},
     {"Laser", "laser.description"}},
    {{"Mines", "mine.description"},
     {"Ram Bucket", "skill.ram.description"},
     {"Guided Missile", "missile.description"}},
    {{"Nano bots", "skill.nano_bots.description"},
     {"Shield", "skill.shield.description"},
     {"Boost", "skill.boost.description"}},
};

// The slot's name with the id appended, so id 2 ends the code in "2". The same string is compared
// with the stored setting and used in the preview's file name.
std::string code(unsigned slot, unsigned id) { return getEquipmentSlotName(slot) + std::to_string(id); }

// Null when nothing is selected, since dynamic_cast passes a null pointer through.
EquipmentListboxItem* selectedItem(CEGUI::Combobox* box)
{
    return dynamic_cast<EquipmentListboxItem*>(box->getSelectedItem());
}
} // namespace

GUITankEquipment::GUITankEquipment(PuppetMasterClient* puppet_master, CEGUI::Window* parent)
    : layout_(parent, "tankequipment.layout", "GUITankEquipment is missing the root window. XXX hack!"),
      accepted_comboboxes_(NUM_EQUIPMENT_SLOTS), puppet_master_(puppet_master)
{
    createWidgets(parent);
    fillComboboxes();
    subscribeEvents();
    if (InputActions* actions = GameLogicClientCommon::services().input_actions)
        actions->registerAction(
            "Show Tank Equipment Screen",
            [this](bool pressed) {
                // Acting on the release as well would close the screen again as soon as the key is
                // let go.
                if (pressed)
                    toggle();
            },
            handles_);
}

// The registered action captures this and must not outlive the screen.
GUITankEquipment::~GUITankEquipment() { handles_.deregisterAll(); }

void GUITankEquipment::createWidgets(CEGUI::Window*)
{
    window_ = layout_.child("window");
    description_text_ = layout_.child("window/desc_text");
    ok_button_ = layout_.childAs<CEGUI::PushButton>("window/ok_btn");
    cancel_button_ = layout_.childAs<CEGUI::PushButton>("window/cancel_btn");
    // The number in the widget's name is the slot, and slotOf finds the slot again from the place
    // in this array.
    for (unsigned k = 0; k < comboboxes_.size(); ++k)
        comboboxes_[k] = layout_.childAs<CEGUI::Combobox>("window/equipment_combobox" + std::to_string(k));
    for (unsigned k = 0; k < preview_images_.size(); ++k)
        preview_images_[k] = layout_.child("window/preview_image" + std::to_string(k));
    window_->hide();
}

void GUITankEquipment::fillComboboxes()
{
    GlobalParameters& parameters = GlobalParameters::instance();
    for (unsigned k = 0; k < NUM_EQUIPMENT_SLOTS; ++k)
        for (unsigned id = 0; id < 3; ++id)
            comboboxes_[k]->addItem(new EquipmentListboxItem(
                CHOICES[k][id].text, id, *parameters.get<std::string>(CHOICES[k][id].description_key)));

    // From here on the stored codes replace the empty ones the constructor made.
    accepted_comboboxes_ = *parameters.get<std::vector<std::string>>("player.equipment");
    OMBREL_ASSERT(accepted_comboboxes_.size() == 4);
    if (accepted_comboboxes_.size() != NUM_EQUIPMENT_SLOTS)
    {
        // A slot without a stored choice shows none, so accept sends nothing
        // until the player chose one for every slot.
        s_log << Log::error << "player.equipment holds " << accepted_comboboxes_.size()
              << " equipment codes instead of " << NUM_EQUIPMENT_SLOTS << ".\n";
        // Missing codes become empty strings and surplus ones are dropped, which makes the indexed
        // reads below valid.
        accepted_comboboxes_.resize(NUM_EQUIPMENT_SLOTS);
    }
    for (unsigned k = 0; k < NUM_EQUIPMENT_SLOTS; ++k)
        for (std::size_t i = 0; i < comboboxes_[k]->getItemCount(); ++i)
        {
            CEGUI::ListboxItem* item = comboboxes_[k]->getListboxItemFromIndex(i);
            // Only the box's text is set; no item becomes selected. That is why accept finds the
            // items by text. A stored code that fits no item leaves the text as it was.
            if (code(k, item->getID()) == accepted_comboboxes_[k])
                comboboxes_[k]->setText(item->getText());
        }
    showWeaponPreview(accepted_comboboxes_[0], accepted_comboboxes_[1]);
    showSkillPreview(accepted_comboboxes_[2], accepted_comboboxes_[3]);
}

void GUITankEquipment::subscribeEvents()
{
    window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                            CEGUI::Event::Subscriber(&GUITankEquipment::onKeyDown, this));
    cancel_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                   CEGUI::Event::Subscriber(&GUITankEquipment::onCancelClicked, this));
    ok_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                               CEGUI::Event::Subscriber(&GUITankEquipment::onOkClicked, this));
    // The changed event comes while the player moves through the list, the accepted one when an
    // entry is confirmed, so a preview can be seen without committing to it. All boxes share the
    // two handlers.
    for (CEGUI::Combobox* box : comboboxes_)
    {
        box->subscribeEvent(CEGUI::Combobox::EventListSelectionChanged,
                            CEGUI::Event::Subscriber(&GUITankEquipment::onSelectionChanged, this));
        box->subscribeEvent(CEGUI::Combobox::EventListSelectionAccepted,
                            CEGUI::Event::Subscriber(&GUITankEquipment::onSelectionAccepted, this));
    }
    Gui::instance().trackWindow(window_);
}

// Two codes "a0" and "b1" joined to "a0b1" give "data/textures/gui/a0b1.png". The path also serves
// as the name of the texture and of the image.
std::string GUITankEquipment::previewFile(const std::string& codes)
{
    return "data/textures/gui/" + codes + ".png";
}

// Loads a picture on first use and finds it by name afterwards. An empty name clears the window.
void GUITankEquipment::setPreview(CEGUI::Window* window, const std::string& name)
{
    if (name.empty())
    {
        window->setProperty("Image", "");
        return;
    }
    const std::string file = previewFile(name);
    try
    {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // Creating an image under a name already in use would throw, so an existing one is reused.
        // The texture is checked separately because it can exist without its image, for example
        // after a failure between the two steps.
        if (!images.isDefined(file))
        {
            CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
            CEGUI::Texture& texture = renderer->isTextureDefined(file)
                                          ? renderer->getTexture(file)
                                          : renderer->createTexture(file, file, "");
            auto& image = static_cast<CEGUI::BasicImage&>(images.create("BasicImage", file));
            image.setTexture(&texture);
            // The image covers the whole picture in its own pixels, and with scaling disabled it
            // does not follow the screen's resolution.
            image.setArea(CEGUI::Rectf(0.0f, 0.0f, texture.getOriginalDataSize().d_width,
                                       texture.getOriginalDataSize().d_height));
            image.setAutoScaled(CEGUI::ASM_Disabled);
        }
        window->setProperty("Image", file);
    }
    catch (CEGUI::Exception& e)
    {
        // A picture that cannot be loaded costs only the preview; the window is cleared so that it
        // does not go on showing the previous choice.
        s_log << Log::warning
              << "Unable to load preview in GUITankEquipment. Exception:" << e.getMessage().c_str() << "\n";
        window->setProperty("Image", "");
    }
}

// Slots 0 and 1 share preview image 1, while slots 2 and 3 share preview image 0.
void GUITankEquipment::showWeaponPreview(const std::string& primary, const std::string& secondary)
{
    // Both codes of a pair are needed to name its picture.
    setPreview(preview_images_[1],
               primary.empty() || secondary.empty() ? std::string() : primary + secondary);
}

void GUITankEquipment::showSkillPreview(const std::string& first, const std::string& second)
{
    setPreview(preview_images_[0], first.empty() || second.empty() ? std::string() : first + second);
}

bool GUITankEquipment::isVisible() const { return window_->isVisible(); }

// CEGUI sends keys to the active window, so the screen is activated when shown, for onKeyDown to
// work, and deactivated when hidden.
void GUITankEquipment::toggle()
{
    if (window_->isVisible())
    {
        window_->hide();
        window_->deactivate();
    }
    else
    {
        window_->show();
        cancel_button_->activate();
        window_->activate();
    }
}

// Returns true in every case, which tells the GUI that the event was handled, not that the choice
// was sent.
bool GUITankEquipment::accept()
{
    std::vector<std::uint8_t> ids;
    for (CEGUI::Combobox* box : comboboxes_)
        if (CEGUI::ListboxItem* item = box->findItemWithText(box->getText(), nullptr))
            ids.push_back(static_cast<std::uint8_t>(item->getID()));
    // A box whose text matches no item adds no id, so three filled boxes give 3 ids instead of 4.
    // Sending them would shift the later ids to the wrong slots; instead the screen stays open and
    // nothing is sent or stored.
    if (ids.size() != NUM_EQUIPMENT_SLOTS)
        return true;
    auto* logic =
        puppet_master_ ? dynamic_cast<GameLogicClientCommon*>(puppet_master_->getGameLogic()) : nullptr;
    // Without a fitting game logic only the sending is skipped; the screen still closes and the
    // choice is still stored.
    if (logic)
        logic->sendEquipment(ids);
    toggle();
    GlobalParameters& parameters = GlobalParameters::instance();
    // Set before the file is written, so the running game keeps the choice even if saving fails.
    parameters.set<std::vector<std::string>>("player.equipment", accepted_comboboxes_);
    // The choice is sent and in effect; a settings file that cannot be
    // written only loses it for the next start.
    try
    {
        if (!parameters.saveParameters(getUserConfigFile(false), "config"))
            s_log << Log::error << "The equipment choice could not be stored in the user settings.\n";
    }
    catch (Exception& e)
    {
        s_log << Log::error << "The equipment choice could not be stored: " << e.getMessage() << "\n";
    }
    return true;
}

// accept flips the visibility, which would open a hidden screen, and leaves it alone when a choice
// is missing. Hiding explicitly afterwards ends with a closed screen in each case.
void GUITankEquipment::apply()
{
    accept();
    window_->hide();
    window_->deactivate();
}

// Maps the box that raised the event back to its slot. NUM_EQUIPMENT_SLOTS means no box matched,
// and callers must test for it before using the result as an index.
unsigned GUITankEquipment::slotOf(const CEGUI::EventArgs& args) const
{
    const CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    for (unsigned k = 0; k < comboboxes_.size(); ++k)
        if (comboboxes_[k] == window)
            return k;
    return NUM_EQUIPMENT_SLOTS;
}

bool GUITankEquipment::onKeyDown(const CEGUI::EventArgs& args)
{
    switch (static_cast<const CEGUI::KeyEventArgs&>(args).scancode)
    {
    case CEGUI::Key::Escape:
        toggle();
        return true;
    case CEGUI::Key::Return:
    case CEGUI::Key::Space:
        return accept();
    default:
        // Other keys are reported as not handled, so the GUI can pass them on.
        return false;
    }
}

bool GUITankEquipment::onCancelClicked(const CEGUI::EventArgs&)
{
    // Closes the screen without sending or storing anything.
    toggle();
    return true;
}

bool GUITankEquipment::onOkClicked(const CEGUI::EventArgs&) { return accept(); }

// Pairs the highlighted item with the accepted code of the slot that shares its picture: in slot 1
// the preview is a[0] followed by the new code. accepted_comboboxes_ itself is only read.
bool GUITankEquipment::onSelectionChanged(const CEGUI::EventArgs& args)
{
    const unsigned k = slotOf(args);
    if (k >= NUM_EQUIPMENT_SLOTS)
        return true;
    const std::vector<std::string>& a = accepted_comboboxes_;
    EquipmentListboxItem* item = selectedItem(comboboxes_[k]);
    if (!item)
    {
        // With nothing highlighted the picture goes back to the accepted pair and the description
        // is emptied.
        if (k < 2)
            showWeaponPreview(a[0], a[1]);
        else
            showSkillPreview(a[2], a[3]);
        description_text_->setText("");
        return true;
    }
    const std::string chosen = code(k, item->getID());
    switch (k)
    {
    case 0:
        showWeaponPreview(chosen, a[1]);
        break;
    case 1:
        showWeaponPreview(a[0], chosen);
        break;
    case 2:
        showSkillPreview(chosen, a[3]);
        break;
    default:
        showSkillPreview(a[2], chosen);
        break;
    }
    description_text_->setText(ScoreElement::toGuiString(item->getDescription()));
    return true;
}

// Only records the code for the slot; the game logic hears of it when accept runs.
bool GUITankEquipment::onSelectionAccepted(const CEGUI::EventArgs& args)
{
    const unsigned k = slotOf(args);
    if (k >= NUM_EQUIPMENT_SLOTS)
        return true;
    if (EquipmentListboxItem* item = selectedItem(comboboxes_[k]))
        accepted_comboboxes_[k] = code(k, item->getID());
    return true;
}
