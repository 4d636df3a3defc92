#pragma once
// The immutable edit model that crosses from the interface thread to the workers: the identity of
// the analysed bytes, the frozen plan of staged edits, its verified output and a cloud receipt.
// Construction normalises and validates; nothing changes afterwards, so values are shared freely.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/digest.hpp"
#include "core/model/handles.hpp"

namespace tarvelle {

inline constexpr ItemHandle MIN_XRAY_HANDLE = 1;
inline constexpr ItemHandle MAX_XRAY_HANDLE = 65534;
inline constexpr std::int64_t MIN_PLACEMENT_SLOT = 1;
inline constexpr std::int64_t MAX_PLACEMENT_SLOT = 13;

class SourceRef {
  public:
    // `kind` is "local" or "cloud"; the digest is stored in lower case. Throws ValueError.
    SourceRef(std::string kind, std::string locator, std::string sha256);

    [[nodiscard]] const std::string& kind() const noexcept { return kind_; }
    // The local path or the cloud file name, untrimmed.
    [[nodiscard]] const std::string& locator() const noexcept { return locator_; }
    [[nodiscard]] const std::string& sha256() const noexcept { return sha256_; }

    friend bool operator==(const SourceRef&, const SourceRef&) = default;

  private:
    std::string kind_;
    std::string locator_;
    std::string sha256_;
};

// One typed write at an absolute payload offset. `kind` is u8, u16, u32, i32, f32 or hex
// (case and surrounding blanks ignored); `value` is its text form; `note` is never written.
struct RawPatch {
    std::int64_t offset = 0;
    std::string kind{};
    std::string value{};
    std::string note{};

    friend bool operator==(const RawPatch&, const RawPatch&) = default;
};

struct StackEdit {
    ItemHandle handle{};
    std::int64_t count{};
    friend bool operator==(const StackEdit&, const StackEdit&) = default;
};

struct MoveEdit {
    ItemHandle handle{};
    std::int64_t x{};
    std::int64_t y{};
    friend bool operator==(const MoveEdit&, const MoveEdit&) = default;
};

// Takes an item out of the grid; `deep` also removes it from the owned list.
struct DetachEdit {
    ItemHandle handle{};
    bool deep{};
    friend bool operator==(const DetachEdit&, const DetachEdit&) = default;
};

// Puts an orphan into the grid.
struct AttachEdit {
    ItemHandle handle{};
    std::int64_t x{};
    std::int64_t y{};
    std::int64_t width{};
    std::int64_t height{};
    friend bool operator==(const AttachEdit&, const AttachEdit&) = default;
};

struct AddEdit {
    std::string item_key{};
    std::int64_t quantity{};
    std::string destination{"inventory"};  // the only destination there is
    friend bool operator==(const AddEdit&, const AddEdit&) = default;
};

struct DurabilityEdit {
    ItemHandle handle{};
    double condition{};
    friend bool operator==(const DurabilityEdit&, const DurabilityEdit&) = default;
};

struct FactionRelationEdit {
    std::string faction_key{};
    std::int64_t goodwill{};
    friend bool operator==(const FactionRelationEdit&, const FactionRelationEdit&) = default;
};

// The complete new upgrade set of one item, in order.
struct UpgradeEdit {
    ItemHandle handle{};
    std::vector<std::string> upgrade_keys{};
    friend bool operator==(const UpgradeEdit&, const UpgradeEdit&) = default;
};

// `type` is "slot" (with a slot id), "belt" or "ruck" (without one).
struct PlacementEdit {
    ItemHandle handle{};
    std::string type{};
    std::optional<std::int64_t> slot_id{};
    friend bool operator==(const PlacementEdit&, const PlacementEdit&) = default;
};

// The staged edits of a plan, filled with designated initialisers. Every list is empty by default.
struct EditPlanEdits {
    std::optional<std::int64_t> money{};
    std::vector<StackEdit> stacks{};
    std::vector<MoveEdit> moves{};
    std::vector<DetachEdit> detach{};
    std::vector<AttachEdit> attach{};
    std::vector<RawPatch> raw{};
    std::vector<AddEdit> adds{};
    std::vector<DurabilityEdit> durability{};
    std::vector<FactionRelationEdit> faction_relations{};
    std::optional<std::string> player_faction{};
    std::vector<UpgradeEdit> upgrades{};
    std::vector<PlacementEdit> placements{};

    friend bool operator==(const EditPlanEdits&, const EditPlanEdits&) = default;
};

// A frozen snapshot of staged edits against one analysed source:
//     EditPlan plan(source, {.money = 5000, .stacks = {{.handle = 7, .count = 3}}});
class EditPlan {
  public:
    // Normalises (trims faction keys and the player faction, folds placement types) and validates;
    // throws ValueError with the first failing check.
    explicit EditPlan(SourceRef source, EditPlanEdits edits = {});

    [[nodiscard]] const SourceRef& source() const noexcept { return source_; }
    [[nodiscard]] const EditPlanEdits& edits() const noexcept { return edits_; }

    [[nodiscard]] const std::optional<std::int64_t>& money() const noexcept { return edits_.money; }
    [[nodiscard]] const std::vector<StackEdit>& stacks() const noexcept { return edits_.stacks; }
    [[nodiscard]] const std::vector<MoveEdit>& moves() const noexcept { return edits_.moves; }
    [[nodiscard]] const std::vector<DetachEdit>& detach() const noexcept { return edits_.detach; }
    [[nodiscard]] const std::vector<AttachEdit>& attach() const noexcept { return edits_.attach; }
    [[nodiscard]] const std::vector<RawPatch>& raw() const noexcept { return edits_.raw; }
    [[nodiscard]] const std::vector<AddEdit>& adds() const noexcept { return edits_.adds; }
    [[nodiscard]] const std::vector<DurabilityEdit>& durability() const noexcept { return edits_.durability; }
    [[nodiscard]] const std::vector<FactionRelationEdit>& faction_relations() const noexcept {
        return edits_.faction_relations;
    }
    [[nodiscard]] const std::optional<std::string>& player_faction() const noexcept {
        return edits_.player_faction;
    }
    [[nodiscard]] const std::vector<UpgradeEdit>& upgrades() const noexcept { return edits_.upgrades; }
    [[nodiscard]] const std::vector<PlacementEdit>& placements() const noexcept { return edits_.placements; }

    friend bool operator==(const EditPlan&, const EditPlan&) = default;

  private:
    SourceRef source_;
    EditPlanEdits edits_;
};

// What a preparation read back from its own output, so that a front end can show the edit's summary
// without doing any of the work again.
struct StackChange {
    std::uint32_t handle = 0;
    std::int64_t old_count = 0;
    std::int64_t new_count = 0;

    friend bool operator==(const StackChange&, const StackChange&) = default;
};
struct ItemMove {
    std::uint32_t handle = 0;
    std::int64_t old_x = 0;
    std::int64_t old_y = 0;
    std::int64_t new_x = 0;
    std::int64_t new_y = 0;

    friend bool operator==(const ItemMove&, const ItemMove&) = default;
};
// A detach or attach is proven exactly as it was asked for.
using ItemDetach = DetachEdit;
using ItemAttach = AttachEdit;

struct EditProof {
    std::optional<std::int64_t> old_money{};
    std::optional<std::int64_t> new_money{};
    std::vector<StackChange> changed_stacks{};
    std::vector<ItemMove> moved_items{};
    std::vector<ItemDetach> detached_items{};
    std::vector<ItemAttach> attached_items{};
    std::vector<RawPatch> raw_patches{};
    // How the container was written: "unchanged", "compact" (S.T.A.L.K.E.R. 2 only) or
    // "full-fallback"; the block counts are those of a S.T.A.L.K.E.R. 2 stream.
    std::string rebuild_mode = "full-fallback";
    std::int64_t preserved_blocks = 0;
    std::int64_t rebuilt_blocks = 0;
    std::string rebuild_reason{};
    // X-Ray: the objects added or removed, and those the plan edits (with the actor) whose registry
    // records differ between source and output; ascending.
    std::vector<ItemHandle> changed_objects{};

    friend bool operator==(const EditProof&, const EditProof&) = default;
};

// The verified output of one plan. Only a format's preparation makes one, after re-parsing the
// output; the bytes are shared between copies, so handing one to a worker costs no copy.
class PreparedEdit {
  public:
    PreparedEdit(EditPlan plan, Bytes data);
    // For a preparer that digested exactly these bytes itself (while verifying them).
    PreparedEdit(EditPlan plan, Bytes data, std::string output_sha256);
    // ... and that proved these changes.
    PreparedEdit(EditPlan plan, Bytes data, std::string output_sha256, EditProof proof);

    [[nodiscard]] const EditPlan& plan() const noexcept { return plan_; }
    [[nodiscard]] const Bytes& data() const noexcept { return *data_; }
    [[nodiscard]] const std::string& output_sha256() const noexcept { return output_sha256_; }
    // None for an output made without a preparer.
    [[nodiscard]] const std::optional<EditProof>& proof() const noexcept { return proof_; }

    // The proof follows from the plan and the bytes, so it takes no part in equality.
    friend bool operator==(const PreparedEdit& a, const PreparedEdit& b) {
        return a.plan_ == b.plan_ && a.output_sha256_ == b.output_sha256_ && *a.data_ == *b.data_;
    }

  private:
    EditPlan plan_;
    std::shared_ptr<const Bytes> data_;
    std::string output_sha256_;
    std::optional<EditProof> proof_;
};

struct CloudReceiptFields {
    std::string status{};  // "verified" or "uncertain"
    std::string remote_path{};
    std::filesystem::path backup_path{};    // the previous cloud bytes
    std::filesystem::path recovery_path{};  // the uploaded bytes
    std::string output_sha256{};
    std::optional<std::string> reason{};  // required when uncertain

    friend bool operator==(const CloudReceiptFields&, const CloudReceiptFields&) = default;
};

// The outcome of one cloud upload, made only after its local recovery files exist.
class CloudReceipt {
  public:
    // Throws ValueError.
    explicit CloudReceipt(CloudReceiptFields fields);

    [[nodiscard]] const std::string& status() const noexcept { return fields_.status; }
    [[nodiscard]] const std::string& remote_path() const noexcept { return fields_.remote_path; }
    [[nodiscard]] const std::filesystem::path& backup_path() const noexcept { return fields_.backup_path; }
    [[nodiscard]] const std::filesystem::path& recovery_path() const noexcept {
        return fields_.recovery_path;
    }
    [[nodiscard]] const std::string& output_sha256() const noexcept { return fields_.output_sha256; }
    [[nodiscard]] const std::optional<std::string>& reason() const noexcept { return fields_.reason; }

    friend bool operator==(const CloudReceipt&, const CloudReceipt&) = default;

  private:
    CloudReceiptFields fields_;
};

}  // namespace tarvelle
