// Run building: gives each run of nodes the structure the evaluator binds.

#include "array/array.hpp"
#include "execution/control.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"
#include "syntax/parser.hpp"

namespace kavrel {

namespace {


// ---- step 1: superscript folding

Result<NodeList> fold_superscripts(NodeList in) {
  // Each superscript that touches a number is folded into it from left to right, and the next one
  // applies to the value reached so far: 2³ᵀ² goes 2, 8, 8, 64. A ᵀ leaves the value alone and
  // only widens the span.
  NodeList out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (KernelPolling::stop()) return fail(in[i].span, ErrorCode::Syntax, PARSE_STOPPED);
    // The stop check above reads in[i].span, so it has to come before this move.
    SyntaxNode n = std::move(in[i]);
    if (n.kind == NodeKind::Literal && n.literal.is_number()) {
      while (i + 1 < in.size() && in[i + 1].kind == NodeKind::Operator && in[i + 1].op.is_superscript() &&
             nodes_touch(n, in[i + 1])) {
        const SyntaxNode& sup = in[i + 1];
        // ᵘ is not folded. It stays behind as an Operator node, and so does whatever superscript
        // follows it.
        if (sup.op.tag == OperatorForm::Tag::Unique) break;
        SourceSpan grown = join_spans(n.span, sup.span);
        if (sup.op.tag == OperatorForm::Tag::Power) {
          auto p = number_power(n.literal, Item::integer(sup.op.value));
          if (!p) return fail(grown, ErrorCode::Domain, p.error());
          n.literal = std::move(*p);
        }
        // The grown span is what lets the next superscript count as touching; with the old span,
        // folding would end after one.
        n.span = std::move(grown);
        ++i;
      }
    }
    out.push_back(std::move(n));
  }
  return out;
}

// ---- step 2: strands

Result<NodeList> form_strands(NodeList in) {
  // Literals with a gap between them join into one vector, so 1 2 3 becomes a single Literal of
  // three items. It has to run after folding, because 2² 3 is a strand of two numbers only once
  // the superscript is gone.
  NodeList out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (KernelPolling::stop()) return fail(in[i].span, ErrorCode::Syntax, PARSE_STOPPED);
    // j ends one past the run. Touching literals are not joined: in 1 2"ab" the strand is 1 2, and
    // the string starts afresh at the next i.
    size_t j = i + 1;
    if (in[i].kind == NodeKind::Literal)
      while (j < in.size() && in[j].kind == NodeKind::Literal && !nodes_touch(in[j - 1], in[j])) ++j;
    if (j - i < 2) {
      out.push_back(std::move(in[i]));
      i = j;
      continue;
    }
    SourceSpan span = join_spans(in[i].span, in[j - 1].span);
    std::vector<Item> items;
    items.reserve(j - i);
    for (size_t k = i; k < j; ++k) items.push_back(std::move(in[k].literal));
    // The count is taken before the call, since the order in which arguments are evaluated would
    // not protect it from the move of items.
    uint64_t count = items.size();
    auto arr = array_from_items(Dims{count}, std::move(items));
    if (!arr) return fail(span, ErrorCode::Syntax, "invalid literal list");
    SyntaxNode lit;
    lit.kind = NodeKind::Literal;
    lit.literal = std::move(*arr);
    lit.span = std::move(span);
    out.push_back(std::move(lit));
    i = j;
  }
  return out;
}

// ---- step 4: words, assignments, pipelines

SyntaxNode word_node(NodeList nodes) {
  // Needs at least one node. The span is read before the nodes are moved away.
  SyntaxNode w;
  w.kind = NodeKind::Word;
  w.span = join_spans(nodes.front().span, nodes.back().span);
  w.nodes = std::move(nodes);
  return w;
}

// Cuts a segment wherever two neighbours do not touch: a b+c gives a and Word(b + c). A group of
// one node is left bare, and a Pipe stands alone even when it touches its neighbours.
NodeList cut_words(NodeList seg) {
  NodeList words;
  NodeList cur;
  auto close = [&] {
    if (cur.empty()) return;
    if (cur.size() == 1)
      words.push_back(std::move(cur[0]));
    else
      words.push_back(word_node(std::move(cur)));
    cur.clear();
  };
  for (SyntaxNode& n : seg) {
    if (n.kind == NodeKind::Pipe) {
      close();
      words.push_back(std::move(n));
      continue;
    }
    if (!cur.empty() && !nodes_touch(cur.back(), n)) close();
    cur.push_back(std::move(n));
  }
  close();
  return words;
}

// A part that is one Word is stored as that word's nodes.
void flatten_single_word(NodeList& part) {
  if (part.size() == 1 && part[0].kind == NodeKind::Word) {
    // The nodes go through a local because they live inside part; assigning them to part directly
    // would overwrite the vector that owns them.
    NodeList inner = std::move(part[0].nodes);
    part = std::move(inner);
  }
}

// Looks at the top level only; a pipeline already formed holds its stages in items and does not
// count.
bool has_pipe(const NodeList& nodes) {
  for (const SyntaxNode& n : nodes)
    if (n.kind == NodeKind::Pipe) return true;
  return false;
}

// Packs a list with pipes into one Pipeline node. Anything up to the last Assign before the first
// Pipe stays in front of it: the list a ← x → f gives a, ←, Pipeline(x, f). Without a pipe the
// list comes back unchanged.
Result<NodeList> form_pipelines(NodeList list) {
  if (!has_pipe(list)) return list;
  NodeList out;
  size_t first_pipe = 0;
  while (list[first_pipe].kind != NodeKind::Pipe) ++first_pipe;
  size_t prefix_end = 0;  // one past the last Assign before the first Pipe
  for (size_t i = 0; i < first_pipe; ++i)
    if (list[i].kind == NodeKind::Assign) prefix_end = i + 1;
  SourceSpan pipe_span = list[first_pipe].span;
  for (size_t i = 0; i < prefix_end; ++i) out.push_back(std::move(list[i]));
  NodeList rest(std::make_move_iterator(list.begin() + prefix_end), std::make_move_iterator(list.end()));
  SourceSpan whole = join_spans(rest.front().span, rest.back().span);
  // Moved, not copied: a stage may hold the pipeline of an assignment further right.
  std::vector<NodeList> stages = split_pipe_stages(std::move(rest));
  for (size_t s = 0; s < stages.size(); ++s) {
    if (stages[s].empty()) return fail(pipe_span, ErrorCode::Syntax, "pipe needs an expression on each side");
    // The first stage needs no check, because the prefix has already taken any Assign that stood
    // before the first Pipe.
    if (s > 0)
      for (const SyntaxNode& n : stages[s])
        if (n.kind == NodeKind::Assign)
          return fail(pipe_span, ErrorCode::Syntax, "parenthesize assignment inside a pipe stage");
    flatten_single_word(stages[s]);
  }
  SyntaxNode p;
  p.kind = NodeKind::Pipeline;
  p.items = std::move(stages);
  p.span = whole;
  out.push_back(std::move(p));
  return out;
}

// Binds assignments from right to left. The word just before ← is the target, and words further
// left take the whole assignment as one value: x + a←1 gives x, +, Word(a ← 1).
Result<NodeList> bind_region(NodeList region) {
  // Target segments end with their ←; the value segment is what follows the last.
  std::vector<NodeList> targets;
  NodeList value_seg;
  for (SyntaxNode& n : region) {
    // The kind is read before the node is moved.
    bool assign = n.kind == NodeKind::Assign;
    value_seg.push_back(std::move(n));
    if (assign) {
      targets.push_back(std::move(value_seg));
      value_seg.clear();
    }
  }
  NodeList words = cut_words(std::move(value_seg));
  NodeList value;
  {
    NodeList part;
    auto flush = [&] {
      flatten_single_word(part);
      for (SyntaxNode& n : part) value.push_back(std::move(n));
      part.clear();
    };
    for (SyntaxNode& w : words) {
      if (w.kind == NodeKind::Pipe) {
        flush();
        value.push_back(std::move(w));
      } else {
        part.push_back(std::move(w));
      }
    }
    flush();
  }
  value = TRY(form_pipelines(std::move(value)));

  // The value grows at its front with each target from the right; it is
  // kept reversed, so that a chain a←b←…←1 costs one step per target, and
  // turned back only where a target's words or a pipe take it whole. No pipe
  // is left at its top level after form_pipelines, and none is inside a word,
  // so only a target's words can bring one.
  std::reverse(value.begin(), value.end());
  // Hands the value over in reading order and leaves the member vector empty for refilling, as a
  // moved-from vector has no promised content.
  auto take_value = [&] {
    NodeList v = std::move(value);
    std::reverse(v.begin(), v.end());
    value.clear();
    return v;
  };
  for (size_t t = targets.size(); t-- > 0;) {
    NodeList seg = std::move(targets[t]);
    SyntaxNode assign = std::move(seg.back());
    seg.pop_back();
    NodeList tw = cut_words(std::move(seg));
    NodeList target;
    if (!tw.empty() && tw.back().kind != NodeKind::Pipe) {
      SyntaxNode last = std::move(tw.back());
      tw.pop_back();
      if (last.kind == NodeKind::Word)
        target = std::move(last.nodes);
      else
        target.push_back(std::move(last));
    }
    value.push_back(std::move(assign));
    // Pushed backwards to match the reversed value: for a←b←1 it grows from 1 to 1 ← b and then 1
    // ← b ← a.
    for (size_t i = target.size(); i-- > 0;) value.push_back(std::move(target[i]));
    if (tw.empty()) continue;
    NodeList result = std::move(tw);
    if (result.back().kind != NodeKind::Pipe) {
      // The value is not empty here, since the Assign was pushed just above, so word_node can read
      // its ends.
      result.push_back(word_node(take_value()));
    } else {
      // After a pipe the nodes go in bare, so that form_pipelines sees the Assign and refuses
      // x→a←1. Wrapped in a Word, the Assign would be hidden from it.
      for (SyntaxNode& n : take_value()) result.push_back(std::move(n));
    }
    value = TRY(form_pipelines(std::move(result)));
    std::reverse(value.begin(), value.end());
  }
  return take_value();
}

// ---- step 6: subscripts

const SyntaxNode* misplaced_subscript(const NodeList& nodes) {
  // A subscript at the head of a list has nothing before it to select from. The same test is made
  // inside words and pipeline stages, so b ₁a is caught through Word(₁ a).
  if (!nodes.empty() && nodes.front().kind == NodeKind::Subscript) return &nodes.front();
  for (const SyntaxNode& n : nodes) {
    if (n.kind == NodeKind::Word) {
      if (auto* s = misplaced_subscript(n.nodes)) return s;
    } else if (n.kind == NodeKind::Pipeline) {
      for (const NodeList& stage : n.items)
        if (auto* s = misplaced_subscript(stage)) return s;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<NodeList> split_pipe_stages(NodeList nodes) {
  // Starting with one empty stage makes a leading, trailing or doubled Pipe show up as an empty
  // stage, which form_pipelines reports.
  std::vector<NodeList> stages(1);
  for (SyntaxNode& n : nodes) {
    if (n.kind == NodeKind::Pipe)
      stages.emplace_back();
    else
      stages.back().push_back(std::move(n));
  }
  return stages;
}

// The steps depend on their order: folding settles the spans that strands compare, strands settle
// the nodes that words are cut from, and subscripts are checked last because words and stages
// exist only after binding.
Result<NodeList> build_run(NodeList nodes) {
  if (nodes.empty()) return nodes;
  nodes = TRY(fold_superscripts(std::move(nodes)));
  nodes = TRY(form_strands(std::move(nodes)));
  NodeList out;
  NodeList region;
  auto bind = [&]() -> Result<bool> {
    if (!region.empty()) {
      NodeList bound = TRY(bind_region(std::move(region)));
      for (SyntaxNode& n : bound) out.push_back(std::move(n));
    }
    region.clear();
    return true;
  };
  for (SyntaxNode& n : nodes) {
    // An ErrorGuard closes the region before it, so no assignment or pipeline reaches across it.
    if (n.kind == NodeKind::ErrorGuard) {
      TRY(bind());
      out.push_back(std::move(n));
    } else {
      region.push_back(std::move(n));
    }
  }
  // Binds what follows the last guard, or the whole run when there is none.
  TRY(bind());
  if (auto* s = misplaced_subscript(out))
    return fail(s->span, ErrorCode::Syntax,
                "a subscript selects from the item just before it, or after a space from the run before it");
  return out;
}

}  // namespace kavrel
