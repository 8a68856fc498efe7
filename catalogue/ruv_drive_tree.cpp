/*
 * Builds, walks and frees a tree whose nodes own their children and point back to their parent.
 * The walks keep their own stack in a vector: a node is popped and handled, and its children are
 * pushed for later turns. Pointers and references handed out do not own the node and stay valid
 * only until it is truncated away or its tree is destroyed.
 */
#include "catalogue/ruv_drive_tree.h"

#include <stdexcept>
#include <utility>

namespace catalogue {

RuvDriveNode::~RuvDriveNode() {
  // Frees the nodes below one by one; a recursive release could overflow on a deep chain.
  std::vector<std::unique_ptr<RuvDriveNode>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<RuvDriveNode> node = std::move(pending.back());
    pending.pop_back();
    // Taking the children out first lets the node die childless at the end of this turn, so its
    // own destructor has nothing left to walk.
    for (auto& child : node->children_)
      pending.push_back(std::move(child));
    node->children_.clear();
  }
}

RuvDriveNode& RuvDriveNode::AddChild(std::unique_ptr<RuvDriveNode>&& node) {
  // Both checks run before the move, so a throw leaves the caller's pointer untouched.
  if (!IsFolder())
    throw std::logic_error("Not a folder");
  if (!node)
    throw std::invalid_argument("node cannot be null");
  std::unique_ptr<RuvDriveNode> owned = std::move(node);
  owned->parent_ = this;
  children_.push_back(std::move(owned));
  return *children_.back();
}

RuvDriveNode& RuvDriveNode::AddChild(BackupFileSnapshot entry) {
  auto node = std::make_unique<RuvDriveNode>(std::move(entry));
  node->parent_ = this;
  children_.push_back(std::move(node));
  return *children_.back();
}

void RuvDriveNode::TruncateChildren(size_t count) {
  // Without the test, a count above the size would make resize append null children, which the
  // walks dereference.
  if (count < children_.size())
    children_.resize(count);
}

void RuvDriveTree::GetNodes(const RuvDriveNode& node, int64_t& counter) {
  std::vector<const RuvDriveNode*> pending = {&node};
  while (!pending.empty()) {
    const RuvDriveNode* current = pending.back();
    pending.pop_back();
    ++counter;
    for (const auto& child : current->Children())
      pending.push_back(child.get());
  }
}

std::vector<RuvDriveNode*> RuvDriveTree::FindAllFolderNodes() const {
  std::vector<RuvDriveNode*> folders;
  CollectFolders(*root_, folders);
  return folders;
}

void RuvDriveTree::CollectFolders(RuvDriveNode& node, std::vector<RuvDriveNode*>& list) {
  std::vector<RuvDriveNode*> pending = {&node};
  while (!pending.empty()) {
    RuvDriveNode* current = pending.back();
    pending.pop_back();
    if (current->IsFolder())
      list.push_back(current);
    const auto& children = current->Children();
    // The last push is popped first, so pushing B then A visits A and all below it before B.
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending.push_back(child->get());
  }
}

void RuvDriveTree::CollectFolderAndFiles(RuvDriveNode& node, std::vector<RuvDriveNode*>& list) {
  // Visiting a node lists its children; folder children are visited next, in order.
  std::vector<RuvDriveNode*> pending = {&node};
  while (!pending.empty()) {
    RuvDriveNode* current = pending.back();
    pending.pop_back();
    const auto& children = current->Children();
    for (const auto& child : children)
      list.push_back(child.get());
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if ((*child)->IsFolder())
        pending.push_back(child->get());
    }
  }
}

RuvDriveNode* RuvDriveTree::FindNode(std::string_view id, RuvDriveNode* start) const {
  std::vector<RuvDriveNode*> pending = {start != nullptr ? start : root_.get()};
  while (!pending.empty()) {
    RuvDriveNode* current = pending.back();
    pending.pop_back();
    // An entry without a FileId matches no id, not even an empty one. File children are never
    // pushed, so a file is found only as the start node.
    if (current->Value.FileId.has_value() && *current->Value.FileId == id)
      return current;
    const auto& children = current->Children();
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if ((*child)->IsFolder())
        pending.push_back(child->get());
    }
  }
  return nullptr;
}

}  // namespace catalogue
