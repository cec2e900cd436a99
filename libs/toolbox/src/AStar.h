#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "Assert.h"

// A* search over a caller's graph, stepped by the caller, with every search
// node taken from one block allocated when the search is made. The pool bounds
// both the memory and the region one search explores: when it runs out, the
// neighbours that find no node are skipped, and a search may then fail
// although a route exists.
//
// Graph provides:
//   using State = ...;                          copyable, with operator==
//   float heuristic(const State& s, const State& goal) const;
//   float cost(const State& from, const State& to) const;   never negative
//   void successors(const State& s, const State* parent, std::vector<State>& out) const;
//     appends the neighbours of s (parent: the state s was reached from, or null)
//
// The graph must outlive the search. After success the solution runs from
// getSolutionStart along the child links; call freeSolutionNodes when done
// with it, so that every node is back in the pool. Setting new ends starts a
// new search with the same pool.
template<class Graph>
class AStarSearch
{
public:
    using State = typename Graph::State;

    enum SearchState
    {
        SEARCH_STATE_NOT_INITIALISED = 0,
        SEARCH_STATE_SEARCHING = 1,
        SEARCH_STATE_SUCCEEDED = 2,
        SEARCH_STATE_FAILED = 3,
        SEARCH_STATE_OUT_OF_MEMORY = 4,
        SEARCH_STATE_INVALID = 5
    };

    struct Node
    {
        Node* parent = nullptr;
        // Set on the solution only, from start toward goal.
        Node* child = nullptr;
        float g = 0.0f; // cost from the start
        float h = 0.0f; // estimate to the goal
        float f = 0.0f; // g + h
        State state{};
        bool on_solution = false;
        Node* next_free = nullptr;
    };

    AStarSearch(const Graph& graph, std::size_t pool_size);

    AStarSearch(const AStarSearch&) = delete;
    AStarSearch& operator=(const AStarSearch&) = delete;

    void setStartAndGoalStates(const State& start, const State& goal);
    // One expansion; returns the state after it.
    SearchState searchStep();

    SearchState getState() const { return state_; }
    unsigned getStepCount() const { return steps_; }
    // Nodes taken from the pool and not yet given back.
    std::size_t getAllocatedNodeCount() const { return allocated_; }

    // After success: the start node; follow child links to the goal. Null
    // otherwise.
    const Node* getSolutionStart() const { return state_ == SEARCH_STATE_SUCCEEDED ? start_ : nullptr; }
    // Gives the solution's nodes back to the pool.
    void freeSolutionNodes();

private:
    Node* take();
    void release(Node* node);
    void freeAllNodes();
    void expand(Node* node);
    // Smallest f on top; among equal f the node furthest from the start, so
    // that a search along many equally cheap routes follows one of them
    // instead of widening over all of them.
    static bool heapOrder(const Node* a, const Node* b)
    {
        return a->f > b->f || (a->f == b->f && a->g < b->g);
    }
    typename std::vector<Node*>::iterator findIn(std::vector<Node*>& list, const State& state);

    const Graph& graph_;
    std::unique_ptr<Node[]> pool_;
    Node* free_list_ = nullptr;
    std::size_t allocated_ = 0;
    // A binary heap with the smallest f on top.
    std::vector<Node*> open_;
    std::vector<Node*> closed_;
    std::vector<State> successor_states_;
    std::vector<Node*> successor_nodes_;
    Node* start_ = nullptr;
    Node* goal_ = nullptr;
    SearchState state_ = SEARCH_STATE_NOT_INITIALISED;
    unsigned steps_ = 0;
};

template<class Graph>
AStarSearch<Graph>::AStarSearch(const Graph& graph, std::size_t pool_size)
    : graph_(graph), pool_(new Node[pool_size])
{
    for (std::size_t i = pool_size; i > 0; --i)
    {
        pool_[i - 1].next_free = free_list_;
        free_list_ = &pool_[i - 1];
    }
    // The lists never hold more than the pool, so a search allocates nothing
    // after this.
    open_.reserve(pool_size);
    closed_.reserve(pool_size);
}

template<class Graph>
typename AStarSearch<Graph>::Node* AStarSearch<Graph>::take()
{
    Node* node = free_list_;
    if (!node)
    {
        return nullptr;
    }
    free_list_ = node->next_free;
    *node = Node();
    ++allocated_;
    return node;
}

template<class Graph>
void AStarSearch<Graph>::release(Node* node)
{
    node->next_free = free_list_;
    free_list_ = node;
    --allocated_;
}

template<class Graph>
void AStarSearch<Graph>::setStartAndGoalStates(const State& start, const State& goal)
{
    // A search can be started again; what the last one held goes back first.
    freeSolutionNodes();
    freeAllNodes();
    start_ = take();
    goal_ = take();
    assertionFailed(start_ != nullptr && goal_ != nullptr, "(m_Start != NULL && m_Goal != NULL)", __LINE__,
                    __FILE__);
    steps_ = 0;
    if (!start_ || !goal_)
    {
        if (start_)
        {
            release(start_);
        }
        if (goal_)
        {
            release(goal_);
        }
        start_ = nullptr;
        goal_ = nullptr;
        state_ = SEARCH_STATE_OUT_OF_MEMORY;
        return;
    }
    start_->state = start;
    goal_->state = goal;
    start_->g = 0.0f;
    start_->h = graph_.heuristic(start, goal);
    start_->f = start_->g + start_->h;
    open_.push_back(start_);
    std::push_heap(open_.begin(), open_.end(), heapOrder);
    state_ = SEARCH_STATE_SEARCHING;
}

template<class Graph>
typename AStarSearch<Graph>::SearchState AStarSearch<Graph>::searchStep()
{
    assertionFailed(state_ > SEARCH_STATE_NOT_INITIALISED && state_ < SEARCH_STATE_INVALID,
                    "(m_State > SEARCH_STATE_NOT_INITIALISED) && (m_State < SEARCH_STATE_INVALID)", __LINE__,
                    __FILE__);
    if (state_ != SEARCH_STATE_SEARCHING)
    {
        return state_;
    }

    if (open_.empty())
    {
        freeAllNodes();
        state_ = SEARCH_STATE_FAILED;
        return state_;
    }

    ++steps_;
    std::pop_heap(open_.begin(), open_.end(), heapOrder);
    Node* node = open_.back();
    open_.pop_back();

    if (node->state == goal_->state)
    {
        goal_->parent = node->parent;
        goal_->g = node->g;
        goal_->h = node->h;
        goal_->f = node->f;
        if (node != start_)
        {
            release(node);
            for (Node* n = goal_; n->parent; n = n->parent)
            {
                n->parent->child = n;
            }
        }
        // Everything left in the lists that is not on the solution goes back.
        for (Node* n = start_; n; n = n->child)
        {
            n->on_solution = true;
        }
        for (std::vector<Node*>* list : {&open_, &closed_})
        {
            for (Node* n : *list)
            {
                if (!n->on_solution)
                {
                    release(n);
                }
            }
            list->clear();
        }
        state_ = SEARCH_STATE_SUCCEEDED;
        return state_;
    }

    expand(node);
    closed_.push_back(node);
    return state_;
}

template<class Graph>
void AStarSearch<Graph>::expand(Node* node)
{
    successor_states_.clear();
    graph_.successors(node->state, node->parent ? &node->parent->state : nullptr, successor_states_);
    successor_nodes_.clear();
    for (const State& s : successor_states_)
    {
        Node* successor = take();
        if (!successor)
        {
            continue; // pool exhausted: the search goes on without it
        }
        successor->state = s;
        successor_nodes_.push_back(successor);
    }

    for (Node* successor : successor_nodes_)
    {
        const float g = node->g + graph_.cost(node->state, successor->state);
        auto open_it = findIn(open_, successor->state);
        if (open_it != open_.end() && (*open_it)->g <= g)
        {
            release(successor);
            continue;
        }
        auto closed_it = findIn(closed_, successor->state);
        if (closed_it != closed_.end() && (*closed_it)->g <= g)
        {
            release(successor);
            continue;
        }

        // A known node that was reached more cheaply is updated where it is
        // rather than replaced: other nodes may name it as their parent, and
        // a freed parent would be handed out again and corrupt their chains.
        Node* target = successor;
        if (closed_it != closed_.end())
        {
            target = *closed_it;
            closed_.erase(closed_it);
            release(successor);
        }
        else if (open_it != open_.end())
        {
            target = *open_it;
            open_.erase(open_it);
            release(successor);
            std::make_heap(open_.begin(), open_.end(), heapOrder);
        }
        target->parent = node;
        target->g = g;
        target->h = graph_.heuristic(target->state, goal_->state);
        target->f = target->g + target->h;
        open_.push_back(target);
        std::push_heap(open_.begin(), open_.end(), heapOrder);
    }
}

template<class Graph>
typename std::vector<typename AStarSearch<Graph>::Node*>::iterator
AStarSearch<Graph>::findIn(std::vector<Node*>& list, const State& state)
{
    return std::find_if(list.begin(), list.end(), [&state](const Node* n) { return n->state == state; });
}

template<class Graph>
void AStarSearch<Graph>::freeSolutionNodes()
{
    if (state_ != SEARCH_STATE_SUCCEEDED)
    {
        return;
    }
    bool goal_freed = false;
    for (Node* n = start_; n;)
    {
        Node* next = n->child;
        goal_freed = goal_freed || n == goal_;
        release(n);
        n = next;
    }
    // With start and goal on one cell the solution is the start alone.
    if (!goal_freed)
    {
        release(goal_);
    }
    start_ = nullptr;
    goal_ = nullptr;
    state_ = SEARCH_STATE_NOT_INITIALISED;
}

template<class Graph>
void AStarSearch<Graph>::freeAllNodes()
{
    for (Node* n : open_)
    {
        release(n);
    }
    for (Node* n : closed_)
    {
        release(n);
    }
    open_.clear();
    closed_.clear();
    if (goal_)
    {
        release(goal_);
    }
    start_ = nullptr;
    goal_ = nullptr;
}
