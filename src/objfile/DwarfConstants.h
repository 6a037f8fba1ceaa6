// The DWARF codes the reader decodes: tags, attributes, forms, unit types,
// line-number opcodes, list entry kinds, call-frame instructions and
// expression operations.
#pragma once

#include <cstdint>

namespace orrin::dwarf {

// Tags
constexpr uint16_t DW_TAG_array_type = 0x01;
constexpr uint16_t DW_TAG_class_type = 0x02;
constexpr uint16_t DW_TAG_enumeration_type = 0x04;
constexpr uint16_t DW_TAG_formal_parameter = 0x05;
constexpr uint16_t DW_TAG_lexical_block = 0x0b;
constexpr uint16_t DW_TAG_member = 0x0d;
constexpr uint16_t DW_TAG_pointer_type = 0x0f;
constexpr uint16_t DW_TAG_reference_type = 0x10;
constexpr uint16_t DW_TAG_compile_unit = 0x11;
constexpr uint16_t DW_TAG_structure_type = 0x13;
constexpr uint16_t DW_TAG_subroutine_type = 0x15;
constexpr uint16_t DW_TAG_typedef = 0x16;
constexpr uint16_t DW_TAG_union_type = 0x17;
constexpr uint16_t DW_TAG_inheritance = 0x1c;
// An inlined call: it names the inlined function through DW_AT_abstract_origin and the call
// position through DW_AT_call_file and DW_AT_call_line.
constexpr uint16_t DW_TAG_inlined_subroutine = 0x1d;
// A child of an array type giving one dimension, bounded by DW_AT_upper_bound or DW_AT_count.
constexpr uint16_t DW_TAG_subrange_type = 0x21;
constexpr uint16_t DW_TAG_base_type = 0x24;
// The const, volatile, restrict and atomic tags each qualify the type named by their DW_AT_type.
constexpr uint16_t DW_TAG_const_type = 0x26;
constexpr uint16_t DW_TAG_enumerator = 0x28;
constexpr uint16_t DW_TAG_subprogram = 0x2e;
constexpr uint16_t DW_TAG_variable = 0x34;
constexpr uint16_t DW_TAG_volatile_type = 0x35;
constexpr uint16_t DW_TAG_restrict_type = 0x37;
constexpr uint16_t DW_TAG_namespace = 0x39;
constexpr uint16_t DW_TAG_partial_unit = 0x3c;
constexpr uint16_t DW_TAG_rvalue_reference_type = 0x42;
constexpr uint16_t DW_TAG_atomic_type = 0x47;

// Attributes
constexpr uint16_t DW_AT_sibling = 0x01;
constexpr uint16_t DW_AT_location = 0x02;
constexpr uint16_t DW_AT_name = 0x03;
constexpr uint16_t DW_AT_byte_size = 0x0b;
// Counts bits from the most significant end of the storage unit, as in DWARF 2 and 3.
// DW_AT_data_bit_offset counts from the start of the containing entity and takes its place from
// DWARF 4.
constexpr uint16_t DW_AT_bit_offset = 0x0c;
constexpr uint16_t DW_AT_bit_size = 0x0d;
constexpr uint16_t DW_AT_stmt_list = 0x10;
constexpr uint16_t DW_AT_low_pc = 0x11;
// With an address form this is the end address. With a constant form, in DWARF 4 and later, it is
// a length added to DW_AT_low_pc.
constexpr uint16_t DW_AT_high_pc = 0x12;
constexpr uint16_t DW_AT_language = 0x13;
constexpr uint16_t DW_AT_comp_dir = 0x1b;
constexpr uint16_t DW_AT_const_value = 0x1c;
constexpr uint16_t DW_AT_upper_bound = 0x2f;
constexpr uint16_t DW_AT_producer = 0x25;
constexpr uint16_t DW_AT_abstract_origin = 0x31;
constexpr uint16_t DW_AT_count = 0x37;
constexpr uint16_t DW_AT_data_member_location = 0x38;
constexpr uint16_t DW_AT_declaration = 0x3c;
constexpr uint16_t DW_AT_virtuality = 0x4c;
constexpr uint16_t DW_AT_encoding = 0x3e;
constexpr uint16_t DW_AT_external = 0x3f;
constexpr uint16_t DW_AT_frame_base = 0x40;
// Links an out-of-line definition back to its declaration, whose attributes it shares.
constexpr uint16_t DW_AT_specification = 0x47;
constexpr uint16_t DW_AT_type = 0x49;
constexpr uint16_t DW_AT_entry_pc = 0x52;
constexpr uint16_t DW_AT_ranges = 0x55;
constexpr uint16_t DW_AT_call_file = 0x58;
constexpr uint16_t DW_AT_call_line = 0x59;
constexpr uint16_t DW_AT_object_pointer = 0x64;
constexpr uint16_t DW_AT_data_bit_offset = 0x6b;
constexpr uint16_t DW_AT_linkage_name = 0x6e;
// These base attributes on the unit entry give where the unit's share of .debug_str_offsets,
// .debug_addr, .debug_rnglists and .debug_loclists begins. The indexed forms strx, addrx, rnglistx
// and loclistx are resolved against them.
constexpr uint16_t DW_AT_str_offsets_base = 0x72;
constexpr uint16_t DW_AT_addr_base = 0x73;
constexpr uint16_t DW_AT_rnglists_base = 0x74;
constexpr uint16_t DW_AT_loclists_base = 0x8c;
// A vendor attribute in the user range, which older producers emit in place of DW_AT_linkage_name.
constexpr uint16_t DW_AT_MIPS_linkage_name = 0x2007;

// Forms
constexpr uint16_t DW_FORM_addr = 0x01;
constexpr uint16_t DW_FORM_block2 = 0x03;
constexpr uint16_t DW_FORM_block4 = 0x04;
constexpr uint16_t DW_FORM_data2 = 0x05;
constexpr uint16_t DW_FORM_data4 = 0x06;
constexpr uint16_t DW_FORM_data8 = 0x07;
// Null-terminated text inside the entry itself, while DW_FORM_strp is an offset into .debug_str.
constexpr uint16_t DW_FORM_string = 0x08;
constexpr uint16_t DW_FORM_block = 0x09;
constexpr uint16_t DW_FORM_block1 = 0x0a;
constexpr uint16_t DW_FORM_data1 = 0x0b;
constexpr uint16_t DW_FORM_flag = 0x0c;
constexpr uint16_t DW_FORM_sdata = 0x0d;
constexpr uint16_t DW_FORM_strp = 0x0e;
constexpr uint16_t DW_FORM_udata = 0x0f;
// An offset from the start of .debug_info. ref1 to ref8 and ref_udata are offsets from the start
// of the current unit.
constexpr uint16_t DW_FORM_ref_addr = 0x10;
constexpr uint16_t DW_FORM_ref1 = 0x11;
constexpr uint16_t DW_FORM_ref2 = 0x12;
constexpr uint16_t DW_FORM_ref4 = 0x13;
constexpr uint16_t DW_FORM_ref8 = 0x14;
constexpr uint16_t DW_FORM_ref_udata = 0x15;
// The real form follows as a ULEB128 in the entry's data, and the value comes after it.
constexpr uint16_t DW_FORM_indirect = 0x16;
constexpr uint16_t DW_FORM_sec_offset = 0x17;
constexpr uint16_t DW_FORM_exprloc = 0x18;
// Uses no bytes in the entry: the attribute's presence in the abbreviation means true.
constexpr uint16_t DW_FORM_flag_present = 0x19;
constexpr uint16_t DW_FORM_strx = 0x1a;
constexpr uint16_t DW_FORM_addrx = 0x1b;
constexpr uint16_t DW_FORM_ref_sup4 = 0x1c;
constexpr uint16_t DW_FORM_strp_sup = 0x1d;
constexpr uint16_t DW_FORM_data16 = 0x1e;
constexpr uint16_t DW_FORM_line_strp = 0x1f;
constexpr uint16_t DW_FORM_ref_sig8 = 0x20;
// The value is a SLEB128 kept in the abbreviation, so every entry using it shares one value and
// reads no data.
constexpr uint16_t DW_FORM_implicit_const = 0x21;
constexpr uint16_t DW_FORM_loclistx = 0x22;
constexpr uint16_t DW_FORM_rnglistx = 0x23;
constexpr uint16_t DW_FORM_ref_sup8 = 0x24;
// strx1 to strx4 and addrx1 to addrx4 carry an index of one to four bytes, while strx and addrx
// carry it as a ULEB128.
constexpr uint16_t DW_FORM_strx1 = 0x25;
constexpr uint16_t DW_FORM_strx2 = 0x26;
constexpr uint16_t DW_FORM_strx3 = 0x27;
constexpr uint16_t DW_FORM_strx4 = 0x28;
constexpr uint16_t DW_FORM_addrx1 = 0x29;
constexpr uint16_t DW_FORM_addrx2 = 0x2a;
constexpr uint16_t DW_FORM_addrx3 = 0x2b;
constexpr uint16_t DW_FORM_addrx4 = 0x2c;
// GNU extensions from before DWARF 5: index forms for split DWARF and references into an alternate
// supplementary file.
constexpr uint16_t DW_FORM_GNU_addr_index = 0x1f01;
constexpr uint16_t DW_FORM_GNU_str_index = 0x1f02;
constexpr uint16_t DW_FORM_GNU_ref_alt = 0x1f20;
constexpr uint16_t DW_FORM_GNU_strp_alt = 0x1f21;

// Unit types
constexpr uint8_t DW_UT_compile = 0x01;
constexpr uint8_t DW_UT_type = 0x02;
constexpr uint8_t DW_UT_partial = 0x03;
// A one-byte field of the DWARF 5 unit header. A skeleton unit in the main file stands for a split
// unit kept in a separate .dwo file.
constexpr uint8_t DW_UT_skeleton = 0x04;
constexpr uint8_t DW_UT_split_compile = 0x05;
constexpr uint8_t DW_UT_split_type = 0x06;

// Base type encodings
constexpr uint8_t DW_ATE_address = 0x01;
constexpr uint8_t DW_ATE_boolean = 0x02;
constexpr uint8_t DW_ATE_float = 0x04;
constexpr uint8_t DW_ATE_signed = 0x05;
constexpr uint8_t DW_ATE_signed_char = 0x06;
constexpr uint8_t DW_ATE_unsigned = 0x07;
constexpr uint8_t DW_ATE_unsigned_char = 0x08;
constexpr uint8_t DW_ATE_UTF = 0x10;

// Line-number program
constexpr uint8_t DW_LNS_copy = 1;
constexpr uint8_t DW_LNS_advance_pc = 2;
constexpr uint8_t DW_LNS_advance_line = 3;
constexpr uint8_t DW_LNS_set_file = 4;
constexpr uint8_t DW_LNS_set_column = 5;
constexpr uint8_t DW_LNS_negate_stmt = 6;
constexpr uint8_t DW_LNS_set_basic_block = 7;
// Advances the address as special opcode 255 would, but adds no row. DW_LNS_fixed_advance_pc takes
// an unscaled 2-byte operand.
constexpr uint8_t DW_LNS_const_add_pc = 8;
constexpr uint8_t DW_LNS_fixed_advance_pc = 9;
constexpr uint8_t DW_LNS_set_prologue_end = 10;
constexpr uint8_t DW_LNS_set_epilogue_begin = 11;
constexpr uint8_t DW_LNS_set_isa = 12;
// Extended opcodes come after a 0 byte and a ULEB128 length, so their numbers overlap the standard
// opcodes without clashing.
constexpr uint8_t DW_LNE_end_sequence = 1;
constexpr uint8_t DW_LNE_set_address = 2;
// Exists only in DWARF 2 to 4; DWARF 5 lists files in the line header instead.
constexpr uint8_t DW_LNE_define_file = 3;
constexpr uint8_t DW_LNE_set_discriminator = 4;
// Content codes in the DWARF 5 line header's directory and file entry formats. DW_LNCT_MD5 is
// paired with DW_FORM_data16.
constexpr uint16_t DW_LNCT_path = 1;
constexpr uint16_t DW_LNCT_directory_index = 2;
constexpr uint16_t DW_LNCT_MD5 = 5;

// Range and location list entries
constexpr uint8_t DW_RLE_end_of_list = 0;
constexpr uint8_t DW_RLE_base_addressx = 1;
constexpr uint8_t DW_RLE_startx_endx = 2;
constexpr uint8_t DW_RLE_startx_length = 3;
constexpr uint8_t DW_RLE_offset_pair = 4;
constexpr uint8_t DW_RLE_base_address = 5;
constexpr uint8_t DW_RLE_start_end = 6;
constexpr uint8_t DW_RLE_start_length = 7;
// Location list kinds match the range list kinds up to 4. DW_LLE_default_location then takes 5 and
// moves base_address, start_end and start_length up by one.
constexpr uint8_t DW_LLE_end_of_list = 0;
constexpr uint8_t DW_LLE_base_addressx = 1;
constexpr uint8_t DW_LLE_startx_endx = 2;
constexpr uint8_t DW_LLE_startx_length = 3;
constexpr uint8_t DW_LLE_offset_pair = 4;
constexpr uint8_t DW_LLE_default_location = 5;
constexpr uint8_t DW_LLE_base_address = 6;
constexpr uint8_t DW_LLE_start_end = 7;
constexpr uint8_t DW_LLE_start_length = 8;

// Call-frame instructions (low six bits of the first three carry an operand)
constexpr uint8_t DW_CFA_advance_loc = 0x40;
// The register is in the low bits and a ULEB128 factored offset follows. That offset times the
// data alignment factor gives where the register is saved relative to the CFA.
constexpr uint8_t DW_CFA_offset = 0x80;
constexpr uint8_t DW_CFA_restore = 0xc0;
constexpr uint8_t DW_CFA_nop = 0x00;
constexpr uint8_t DW_CFA_set_loc = 0x01;
constexpr uint8_t DW_CFA_advance_loc1 = 0x02;
constexpr uint8_t DW_CFA_advance_loc2 = 0x03;
constexpr uint8_t DW_CFA_advance_loc4 = 0x04;
constexpr uint8_t DW_CFA_offset_extended = 0x05;
constexpr uint8_t DW_CFA_restore_extended = 0x06;
constexpr uint8_t DW_CFA_undefined = 0x07;
constexpr uint8_t DW_CFA_same_value = 0x08;
constexpr uint8_t DW_CFA_register = 0x09;
// remember_state pushes the current set of register rules and restore_state pops it back.
constexpr uint8_t DW_CFA_remember_state = 0x0a;
constexpr uint8_t DW_CFA_restore_state = 0x0b;
constexpr uint8_t DW_CFA_def_cfa = 0x0c;
constexpr uint8_t DW_CFA_def_cfa_register = 0x0d;
constexpr uint8_t DW_CFA_def_cfa_offset = 0x0e;
constexpr uint8_t DW_CFA_def_cfa_expression = 0x0f;
constexpr uint8_t DW_CFA_expression = 0x10;
// The _sf forms take a signed factored offset that is multiplied by the data alignment factor.
constexpr uint8_t DW_CFA_offset_extended_sf = 0x11;
constexpr uint8_t DW_CFA_def_cfa_sf = 0x12;
constexpr uint8_t DW_CFA_def_cfa_offset_sf = 0x13;
// The register's value is the CFA plus the offset, rather than a value saved at that address.
constexpr uint8_t DW_CFA_val_offset = 0x14;
constexpr uint8_t DW_CFA_val_offset_sf = 0x15;
constexpr uint8_t DW_CFA_val_expression = 0x16;

// Expression operations
constexpr uint8_t DW_OP_addr = 0x03;
constexpr uint8_t DW_OP_deref = 0x06;
constexpr uint8_t DW_OP_const1u = 0x08;
constexpr uint8_t DW_OP_const1s = 0x09;
constexpr uint8_t DW_OP_const2u = 0x0a;
constexpr uint8_t DW_OP_const2s = 0x0b;
constexpr uint8_t DW_OP_const4u = 0x0c;
constexpr uint8_t DW_OP_const4s = 0x0d;
constexpr uint8_t DW_OP_const8u = 0x0e;
constexpr uint8_t DW_OP_const8s = 0x0f;
constexpr uint8_t DW_OP_constu = 0x10;
constexpr uint8_t DW_OP_consts = 0x11;
constexpr uint8_t DW_OP_dup = 0x12;
constexpr uint8_t DW_OP_drop = 0x13;
constexpr uint8_t DW_OP_over = 0x14;
constexpr uint8_t DW_OP_pick = 0x15;
constexpr uint8_t DW_OP_swap = 0x16;
constexpr uint8_t DW_OP_rot = 0x17;
constexpr uint8_t DW_OP_xderef = 0x18;
constexpr uint8_t DW_OP_abs = 0x19;
constexpr uint8_t DW_OP_and = 0x1a;
constexpr uint8_t DW_OP_div = 0x1b;
constexpr uint8_t DW_OP_minus = 0x1c;
constexpr uint8_t DW_OP_mod = 0x1d;
constexpr uint8_t DW_OP_mul = 0x1e;
constexpr uint8_t DW_OP_neg = 0x1f;
constexpr uint8_t DW_OP_not = 0x20;
constexpr uint8_t DW_OP_or = 0x21;
constexpr uint8_t DW_OP_plus = 0x22;
constexpr uint8_t DW_OP_plus_uconst = 0x23;
constexpr uint8_t DW_OP_shl = 0x24;
constexpr uint8_t DW_OP_shr = 0x25;
constexpr uint8_t DW_OP_shra = 0x26;
constexpr uint8_t DW_OP_xor = 0x27;
// bra and skip take a signed 2-byte offset counted from the end of the operation; bra jumps only
// when the popped value is not zero.
constexpr uint8_t DW_OP_bra = 0x28;
constexpr uint8_t DW_OP_eq = 0x29;
constexpr uint8_t DW_OP_ge = 0x2a;
constexpr uint8_t DW_OP_gt = 0x2b;
constexpr uint8_t DW_OP_le = 0x2c;
constexpr uint8_t DW_OP_lt = 0x2d;
constexpr uint8_t DW_OP_ne = 0x2e;
constexpr uint8_t DW_OP_skip = 0x2f;
// lit0 to lit31 push the opcode minus 0x30; for example, 0x35 pushes 5.
constexpr uint8_t DW_OP_lit0 = 0x30;
constexpr uint8_t DW_OP_lit31 = 0x4f;
// The value is in register opcode minus 0x50. breg0 to breg31 add a SLEB128 offset to register
// opcode minus 0x70.
constexpr uint8_t DW_OP_reg0 = 0x50;
constexpr uint8_t DW_OP_reg31 = 0x6f;
constexpr uint8_t DW_OP_breg0 = 0x70;
constexpr uint8_t DW_OP_breg31 = 0x8f;
constexpr uint8_t DW_OP_regx = 0x90;
// A SLEB128 offset from the frame base given by the function's DW_AT_frame_base.
constexpr uint8_t DW_OP_fbreg = 0x91;
constexpr uint8_t DW_OP_bregx = 0x92;
// Ends one piece of a value that is split across places; the ULEB128 operand is its size in bytes.
constexpr uint8_t DW_OP_piece = 0x93;
constexpr uint8_t DW_OP_deref_size = 0x94;
constexpr uint8_t DW_OP_xderef_size = 0x95;
constexpr uint8_t DW_OP_nop = 0x96;
constexpr uint8_t DW_OP_call_frame_cfa = 0x9c;
// A ULEB128 length followed by that many bytes, which are the value itself.
constexpr uint8_t DW_OP_implicit_value = 0x9e;
// The result on the stack is the value itself, not its address.
constexpr uint8_t DW_OP_stack_value = 0x9f;
constexpr uint8_t DW_OP_bit_piece = 0x9d;
constexpr uint8_t DW_OP_addrx = 0xa1;
constexpr uint8_t DW_OP_constx = 0xa2;
// A ULEB128 length then a sub-expression evaluated as at function entry. The GNU opcode is the
// older form of the same operation.
constexpr uint8_t DW_OP_entry_value = 0xa3;
// Turns the thread-local offset on the stack into an address for the current thread.
constexpr uint8_t DW_OP_GNU_push_tls_address = 0xe0;
constexpr uint8_t DW_OP_GNU_entry_value = 0xf3;
constexpr uint8_t DW_OP_GNU_const_type = 0xf4;
constexpr uint8_t DW_OP_GNU_regval_type = 0xf5;
constexpr uint8_t DW_OP_GNU_convert = 0xf7;

}  // namespace orrin::dwarf
