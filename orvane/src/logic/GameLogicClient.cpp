/*
 * Default behaviour of a client game mode: apart from setPuppetMaster, which stores the pointer,
 * the hooks here do nothing, so a mode overrides just those it needs. The destructor ends whatever
 * was registered into tasks_.
 */
#include "logic/GameLogicClient.h"

GameLogicClient::~GameLogicClient() { tasks_.deregisterAll(); }

void GameLogicClient::setPuppetMaster(PuppetMasterClient* puppet_master) { puppet_master_ = puppet_master; }

void GameLogicClient::addPlayer(Player*) {}

void GameLogicClient::removePlayer(const udpeer::SystemAddress&) {}

void GameLogicClient::onPlayerNameChanged(Player*) {}

void GameLogicClient::onControllableChanged(Player*, Controllable*) {}

void GameLogicClient::onGameObjectReplaced(RigidBody*, const std::vector<RigidBody*>&) {}

void GameLogicClient::loadLevel(const std::string&) {}

void GameLogicClient::onGameObjectAdded(GameObject*) {}

void GameLogicClient::onRequestReady() {}

void GameLogicClient::executeCustomCommand(std::uint8_t, udpeer::BitStream&) {}
