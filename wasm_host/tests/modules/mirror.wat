;; A contract module for testing the host: it reads its inputs with the buffer protocol
;; exactly as a contract does, and answers with what it was given.
;;
;;   summarize_state(p, s)     -> kind 3, success with the state bytes as the summary
;;   update_state(p, s, u)     -> kind 2, the update-list bytes as the raw result data
;;   get_state_delta(p, s, x)  -> kind = first 4 bytes of p (little-endian), x as raw data
;;   validate_state(p, s, r)   -> by p[0] (0 when p is empty):
;;       0: kind 0, r as raw data     1: loops forever       2: grows memory until it
;;       fails, then traps            3: recurses forever    4: returns a record address
;;       outside memory               5: returns result data outside memory
;;       6: asks for more input with a wrong id
;;       7: nests calls as deep as the u32 in p[1..5] says, then answers as 0 does
;;       8: runs a loop as many times as the u32 in p[1..5] says (not 0), ten
;;          instructions each time beside 200 that never run, then answers as 0 does
;;       9: loops forever in a loop whose body starts with a block
(module
  (import "freenet_contract_io" "__frnt__fill_buffer" (func $fill (param i64 i64) (result i32)))
  (memory (export "memory") 2)
  (global $heap (mut i32) (i32.const 1024))
  (global $id (mut i64) (i64.const -1))
  ;; where the last read input sits
  (global $input_ptr (mut i32) (i32.const 0))
  (global $input_len (mut i32) (i32.const 0))

  (func $alloc (param $size i32) (result i32)
    (local $at i32) (local $end i32)
    (local.set $at (i32.and (i32.add (global.get $heap) (i32.const 7)) (i32.const -8)))
    (local.set $end (i32.add (local.get $at) (local.get $size)))
    (block $enough
      (loop $grow
        (br_if $enough (i32.le_u (local.get $end) (i32.mul (memory.size) (i32.const 65536))))
        (if (i32.lt_s (memory.grow (i32.const 1)) (i32.const 0)) (then unreachable))
        (br $grow)))
    (global.set $heap (local.get $end))
    (local.get $at))

  (func (export "__frnt__initiate_buffer") (param $capacity i32) (result i64)
    (local $descriptor i32) (local $cells i32)
    (local.set $descriptor (call $alloc (i32.const 32)))
    (local.set $cells (call $alloc (i32.const 8)))
    (i32.store (local.get $cells) (i32.const 0))
    (i32.store offset=4 (local.get $cells) (i32.const 0))
    (if (i32.eqz (local.get $capacity))
      (then (i64.store (local.get $descriptor) (i64.const 1)))
      (else (i64.store (local.get $descriptor) (i64.extend_i32_u (call $alloc (local.get $capacity))))))
    (i32.store offset=8 (local.get $descriptor) (local.get $capacity))
    (i64.store offset=16 (local.get $descriptor) (i64.extend_i32_u (local.get $cells)))
    (i64.store offset=24 (local.get $descriptor) (i64.extend_i32_u (i32.add (local.get $cells) (i32.const 4))))
    (i64.extend_i32_u (local.get $descriptor)))

  (func (export "__frnt_set_id") (param $id i64) (global.set $id (local.get $id)))

  ;; Reads one whole input into fresh memory; sets $input_ptr and $input_len.
  (func $read (param $descriptor i64)
    (local $d i32) (local $data i32) (local $read i32) (local $write i32)
    (local $length i32) (local $out i32) (local $got i32) (local $n i32)
    (local.set $d (i32.wrap_i64 (local.get $descriptor)))
    (local.set $data (i32.wrap_i64 (i64.load (local.get $d))))
    (local.set $read (i32.wrap_i64 (i64.load offset=16 (local.get $d))))
    (local.set $write (i32.wrap_i64 (i64.load offset=24 (local.get $d))))
    (local.set $length (i32.load (local.get $data)))
    (i32.store (local.get $read) (i32.const 4))
    (local.set $out (call $alloc (local.get $length)))
    (block $done
      (loop $more
        (br_if $done (i32.ge_u (local.get $got) (local.get $length)))
        (if (i32.lt_u (i32.load (local.get $read)) (i32.load (local.get $write)))
          (then
            (local.set $n (i32.sub (i32.load (local.get $write)) (i32.load (local.get $read))))
            (if (i32.gt_u (local.get $n) (i32.sub (local.get $length) (local.get $got)))
              (then (local.set $n (i32.sub (local.get $length) (local.get $got)))))
            (memory.copy (i32.add (local.get $out) (local.get $got))
                         (i32.add (local.get $data) (i32.load (local.get $read)))
                         (local.get $n))
            (local.set $got (i32.add (local.get $got) (local.get $n)))
            (i32.store (local.get $read) (i32.add (i32.load (local.get $read)) (local.get $n))))
          (else
            (br_if $done (i32.eqz (call $fill (global.get $id) (local.get $descriptor))))))
        (br $more)))
    (global.set $input_ptr (local.get $out))
    (global.set $input_len (local.get $got)))

  ;; A result record of `kind` over `size` bytes at `data`.
  (func $record (param $kind i32) (param $data i32) (param $size i32) (result i64)
    (local $r i32)
    (local.set $r (call $alloc (i32.const 16)))
    (i64.store (local.get $r) (i64.extend_i32_u (local.get $data)))
    (i32.store offset=8 (local.get $r) (local.get $kind))
    (i32.store offset=12 (local.get $r) (local.get $size))
    (i64.extend_i32_u (local.get $r)))

  (func $forever (param $n i32) (result i32)
    (i32.add (call $forever (i32.add (local.get $n) (i32.const 1))) (i32.const 1)))

  (func $down (param $n i32) (result i32)
    (if (result i32) (i32.eqz (local.get $n))
      (then (i32.const 0))
      (else (i32.add (call $down (i32.sub (local.get $n) (i32.const 1))) (i32.const 1)))))

  (func (export "summarize_state") (param $p i64) (param $s i64) (result i64)
    (local $out i32)
    (call $read (local.get $p))
    (call $read (local.get $s))
    (local.set $out (call $alloc (i32.add (global.get $input_len) (i32.const 12))))
    (i32.store (local.get $out) (i32.const 0))
    (i64.store offset=4 (local.get $out) (i64.extend_i32_u (global.get $input_len)))
    (memory.copy (i32.add (local.get $out) (i32.const 12)) (global.get $input_ptr) (global.get $input_len))
    (call $record (i32.const 3) (local.get $out) (i32.add (global.get $input_len) (i32.const 12))))

  (func (export "update_state") (param $p i64) (param $s i64) (param $u i64) (result i64)
    (call $read (local.get $p))
    (call $read (local.get $s))
    (call $read (local.get $u))
    (call $record (i32.const 2) (global.get $input_ptr) (global.get $input_len)))

  (func (export "get_state_delta") (param $p i64) (param $s i64) (param $x i64) (result i64)
    (local $kind i32)
    (call $read (local.get $p))
    (if (i32.ge_u (global.get $input_len) (i32.const 4))
      (then (local.set $kind (i32.load (global.get $input_ptr)))))
    (call $read (local.get $s))
    (call $read (local.get $x))
    (call $record (local.get $kind) (global.get $input_ptr) (global.get $input_len)))

  (func (export "validate_state") (param $p i64) (param $s i64) (param $r i64) (result i64)
    (local $mode i32) (local $depth i32)
    (call $read (local.get $p))
    (if (i32.gt_u (global.get $input_len) (i32.const 0))
      (then (local.set $mode (i32.load8_u (global.get $input_ptr)))))
    (if (i32.ge_u (global.get $input_len) (i32.const 5))
      (then (local.set $depth (i32.load (i32.add (global.get $input_ptr) (i32.const 1))))))
    (if (i32.eq (local.get $mode) (i32.const 6))
      (then (global.set $id (i64.add (global.get $id) (i64.const 1)))))
    (call $read (local.get $s))
    (call $read (local.get $r))
    (if (i32.eq (local.get $mode) (i32.const 1)) (then (loop $spin (br $spin))))
    (if (i32.eq (local.get $mode) (i32.const 2))
      (then (loop $eat (drop (call $alloc (i32.const 65536))) (br $eat))))
    (if (i32.eq (local.get $mode) (i32.const 3)) (then (drop (call $forever (i32.const 0)))))
    (if (i32.eq (local.get $mode) (i32.const 7)) (then (drop (call $down (local.get $depth)))))
    (if (i32.eq (local.get $mode) (i32.const 8))
      (then
        (loop $count
          (if (i32.eq (local.get $depth) (i32.const -1))
            (then (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop) (nop)))
          (local.set $depth (i32.sub (local.get $depth) (i32.const 1)))
          (br_if $count (local.get $depth)))))
    (if (i32.eq (local.get $mode) (i32.const 9)) (then (loop $nested (block (br $nested)))))
    (if (i32.eq (local.get $mode) (i32.const 4)) (then (return (i64.const 0xFFFFFFF8))))
    (if (i32.eq (local.get $mode) (i32.const 5))
      (then (return (call $record (i32.const 0) (i32.const 0x7FFFFFF0) (i32.const 64)))))
    (call $record (i32.const 0) (global.get $input_ptr) (global.get $input_len)))
)
